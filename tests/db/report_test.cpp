// telmar-site report day: a scripted day whose figures are known, read back
// as CSV, as text and as an HTML page that a real browser renders, the same
// on both kinds of database.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kind_test.h"
#include "site_support.h"

namespace telmar_test {
namespace {

namespace fs = std::filesystem;

const std::string kDay = "2024-03-14";

using Rows = std::vector<std::vector<std::string>>;
// Each table of a report by its title: its header row, then its rows.
using Tables = std::map<std::string, Rows>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------- the scripted day

// Who took a posting or a cancellation; nullptr is NULL, as rows made before
// it was recorded keep it. legacy: vekYkt's station number.
struct Who {
  const char* name;
  const char* id;
  const char* legacy;
};
constexpr Who kTill1{"till-1", "1", nullptr};
constexpr Who kTill2{"till-2", "2", nullptr};
constexpr Who kVekStation3{nullptr, nullptr, "3"};
constexpr Who kNobody{nullptr, nullptr, nullptr};

std::string sqlText(const char* text) { return text ? "'" + std::string(text) + "'" : "NULL"; }

// Postings by the posting procedures, office work by the site tool's card
// commands; then what each wrote is given its moment of the scripted day
// (which lies in the past: everything written now is later than the
// mark) and the station that took it.
class ScriptedDay {
 public:
  explicit ScriptedDay(SiteFixture& site) : site_(site) {}

  // Runs the posting procedure, then retimes the new rows, then sets the station columns on the
  // row with the highest PayNo. That row is the posting just written, because postings are made
  // one at a time. The retiming has to follow the call, since the call stamps its row with the
  // current time, which is later than the mark.
  void post(const std::string& time, const std::string& card, const std::string& amount, const std::string& op,
            const std::string& date, Who where) {
    const StatementResult result = site_.db().call(posting(card, amount, op, date));
    ASSERT_TRUE(result.ok()) << card << " " << amount << ": " << result.error;
    stamp(time);
    admin("UPDATE yktpaydetail SET StationName = " + sqlText(where.name) + ", StationId = " + sqlText(where.id) +
          ", Station = " + sqlText(where.legacy) + " WHERE PayNo = (SELECT max(PayNo) FROM yktpaydetail)");
  }

  // Finds the posting by its transaction id, which is built from card and amount, so each card and
  // amount pair may be posted only once in the script. For example, card 2002 with 30.00 gives the
  // id "2002,30.00,". Only a row whose cancel is nonzero gets the cancelling station and operator.
  void cancel(const std::string& time, const std::string& card, const std::string& amount, Who where, const char* op) {
    const StatementResult result = site_.db().call(cancellation(transId(card, amount)));
    ASSERT_TRUE(result.ok()) << card << " " << amount << ": " << result.error;
    stamp(time);
    admin("UPDATE yktpaydetail SET CancelStationName = " + sqlText(where.name) +
          ", CancelStationId = " + sqlText(where.id) + ", CancelOperator = " + sqlText(op) + " WHERE TRANS_ID = '" +
          transId(card, amount) + "' AND cancel <> 0");
  }

  // Runs the site tool's card command against this site; the tool must exit with 0. The
  // CardMovement rows it writes then get the scripted time.
  void office(const std::string& time, const std::string& action, const std::string& arguments) {
    const CommandResult result =
        runSiteTool("card " + action + " " + shellQuoted(site_.dir().string()) + " " + arguments);
    ASSERT_EQ(result.exitCode, 0) << action << " " << arguments << "\n" << result.output;
    stamp(time);
  }

 private:
  // Anything at or after the mark was written just now, so only that is moved to the scripted
  // time. Rows stamped by earlier steps already lie before the mark and are left alone. A NULL
  // CancelTime fails the comparison and stays NULL.
  void stamp(const std::string& time) {
    const std::string mark = "'2025-01-01 00:00:00'";
    admin("UPDATE yktpaydetail SET PostTime = '" + time + "' WHERE PostTime >= " + mark);
    admin("UPDATE yktpaydetail SET CancelTime = '" + time + "' WHERE CancelTime >= " + mark);
    admin("UPDATE CardMovement SET MoveTime = '" + time + "' WHERE MoveTime >= " + mark);
  }
  // A failed assertion returns only from this helper, which is why callers of the script wrap it
  // in ASSERT_NO_FATAL_FAILURE.
  void admin(const std::string& statement) {
    const StatementResult result = site_.admin().exec(statement);
    ASSERT_TRUE(result.ok()) << statement << "\n" << result.error;
  }

  SiteFixture& site_;
};

// The same text goes into the in-doubt journal and must come back unchanged in the "Calls still in
// doubt" table. The comment tag carries the journal entry's request id.
const std::string kDoubtfulCall =
    "CALL zorYkt(2001,'2024-03-14',101,8.00,'2001,8.00,','OP1',1,0,0) "
    "/*telmar-request:0123456789abcdef0123456789abcdef*/";

// The sample's member cards open at 508.50 in all.
void scriptDay(SiteFixture& site) {
  // Steps run in order: each step retimes only what is newer than the mark, so a later step cannot
  // move an earlier step's rows.
  ScriptedDay day(site);
  // The day before: a load, and a posting that is cancelled on the day.
  day.office("2024-03-13 20:00:00", "load", "2002 50.00 --tender cash");
  // Dated the day before, so it is not one of the day's postings. Its cancellation at 07:00 is in
  // the day, however, and shows as a cancellation by an unknown station and operator.
  day.post("2024-03-13 23:59:59", "2002", "30.00", "OP1", "2024-03-13", kTill1);
  // The day: the cancellation of the day before's posting was taken by a
  // station that recorded nobody.
  day.cancel("2024-03-14 07:00:00", "2002", "30.00", kNobody, nullptr);
  day.post("2024-03-14 08:15:00", "2001", "20.00", "OP1", kDay, kTill1);
  day.post("2024-03-14 08:30:00", "1001", "45.50", "OP2", kDay, kTill1);
  day.cancel("2024-03-14 09:00:00", "2001", "20.00", kTill2, "OP3");
  day.office("2024-03-14 10:00:00", "load", "2001 200.00 --tender cash --receipt R1");
  day.office("2024-03-14 11:00:00", "load", "2002 80.00 --tender card --receipt R2");
  // The empty operator and the station with nothing recorded show up as "(empty)" and "(unknown)".
  // This row also appears in "Postings with an empty operator or date".
  day.post("2024-03-14 12:05:00", "2002", "12.25", "", kDay, kNobody);
  // The empty date shows as "(empty)". A station known only by its legacy number shows as "- #3".
  day.post("2024-03-14 12:40:00", "1002", "100.00", "OP1", "", kVekStation3);
  day.office("2024-03-14 14:00:00", "adjust", "2002 -10.00 --reason 'counted twice'");
  // The negative posting leaves card 000123 with the balance that the close at 19:00 pays out as
  // -93.00 in cash.
  day.post("2024-03-14 18:00:00", "000123", "-5.00", "OP2", kDay, kTill1);
  day.office("2024-03-14 19:00:00", "close", "000123 --tender cash");
  day.office("2024-03-14 20:00:00", "replace", "2001 3002 --reason worn");
  // The next day begins at midnight: the day ends with the card posting
  // cancelled then still standing.
  day.post("2024-03-15 00:00:00", "1003", "7.00", "OP1", "2024-03-15", kTill1);
  // The report window ends before 2024-03-15 00:00:00. This cancellation and the posting of 1003
  // are therefore outside it, yet the 12.25 posting is listed with this cancellation as its state.
  day.cancel("2024-03-15 00:00:00", "2002", "12.25", kTill2, "OP3");
  day.office("2024-03-15 00:00:00", "load", "2002 5.00 --tender transfer");
  // One journal line recording a call whose outcome was never learned. The report must list it
  // under "Calls still in doubt".
  std::ofstream(site.dir() / "in-doubt.jsonl")
      << R"({"request": "0123456789abcdef0123456789abcdef", "time": "2024-03-14 16:00:00", "statement": ")"
      << kDoubtfulCall << "\"}\n";
}

// ---------------------------------------------------------------- reading the three forms

CommandResult report(const SiteFixture& site, const std::string& date, const std::string& options = "") {
  // The options are appended as they are, so a caller must shell-quote any path it passes in them.
  return runSiteTool("report day " + shellQuoted(site.dir().string()) + " " + date + " " + options);
}

// Quoting follows the usual CSV rule: inside quotes, a doubled quote gives one quote. A carriage
// return outside quotes is dropped. Only a newline ends a record, so text after the last newline
// is ignored. For example, a,"b""c" followed by a newline gives {a, b"c}. A blank line gives a
// record with no fields, and csvTables relies on that to find where each table ends.
Rows parseCsv(const std::string& text) {
  Rows records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  bool started = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"')
        field += c;
      else if (i + 1 < text.size() && text[i + 1] == '"')
        field += text[++i];
      else
        quoted = false;
    } else if (c == '"') {
      // Marking the field as started makes a line holding only "" one empty field rather than a
      // blank record.
      quoted = started = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
      started = true;
    } else if (c == '\n') {
      // Only a line with something in it gets a last field; a blank line stays an empty record.
      if (started || !field.empty()) record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
      started = false;
    } else if (c != '\r') {
      field += c;
    }
  }
  return records;
}

// The report's CSV: a byte order mark, the title, the day, a blank row,
// then each table under its title with a blank row after it.
Tables csvTables(const std::string& csv, std::string* heading = nullptr) {
  const std::string bom = "\xEF\xBB\xBF";
  // rfind at position 0 tests only whether the text starts with the mark.
  EXPECT_EQ(csv.rfind(bom, 0), 0u) << csv.substr(0, 40);
  const Rows records = parseCsv(csv.substr(bom.size()));
  Tables tables;
  // Fewer than three records means no title, day and blank row, so there are no tables, and the
  // heading is left as it was.
  if (records.size() < 3) return tables;
  if (heading) *heading = records[0].at(0) + "\n" + records[1].at(0);
  // The inner loop stops on the blank row after a table, and the outer increment moves on to the
  // next title row. A table's key is the first cell of its title row.
  for (size_t i = 3; i < records.size(); ++i) {
    Rows& table = tables[records[i].at(0)];
    while (++i < records.size() && !records[i].empty()) table.push_back(records[i]);
  }
  return tables;
}

// Splits on newlines. A final line without a newline is kept, and a trailing newline adds no empty
// line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    all.push_back(text.substr(start, end - start));
  if (start < text.size()) all.push_back(text.substr(start));
  return all;
}

// Columns of the text are two or more spaces apart.
std::vector<std::string> textCells(const std::string& line) {
  std::vector<std::string> cells;
  // A single space stays inside a cell, so "at the day's start" is one cell, and leading
  // indentation is skipped. For example, "  a b  c" gives {"a b", "c"}. An empty cell cannot be
  // seen, which is why asText drops empty cells.
  size_t at = line.find_first_not_of(' ');
  while (at != std::string::npos) {
    size_t end = line.find("  ", at);
    cells.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : line.find_first_not_of(' ', end);
  }
  return cells;
}

// The text: the title, the day, a blank line, then each table's title and
// its lines indented, a blank line after it.
Tables textTables(const std::string& text) {
  const std::vector<std::string> all = lines(text);
  Tables tables;
  // The first three lines are the title, the day and the blank line, just as in the CSV.
  for (size_t i = 3; i < all.size(); ++i) {
    Rows& table = tables[all[i]];
    while (++i < all.size() && !all[i].empty()) table.push_back(textCells(all[i]));
  }
  return tables;
}

std::string unescapeHtml(std::string text) {
  // &amp; comes last so that text such as "&amp;lt;" is not turned into "<" by the earlier
  // entries.
  for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#x27;", "'"}, {"&amp;", "&"}})
    for (size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, entity.size(), character);
  return text;
}

// What lies between each `open` and its `close` in text, in order.
std::vector<std::string> between(const std::string& text, const std::string& open, const std::string& close) {
  std::vector<std::string> parts;
  // A part starts after the first '>' that follows `open`, so `open` can be the prefix of a tag
  // with attributes: "<t" matches both <th> and <td class=...>. The search resumes at the close
  // itself, so a close that is also an opener, like "<h2>", starts the next part.
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const size_t start = text.find('>', at) + 1;
    const size_t end = text.find(close, start);
    if (end == std::string::npos) break;
    parts.push_back(text.substr(start, end - start));
    at = end;
  }
  return parts;
}

// The page: each table under its <h2> title, or "none".
Tables htmlTables(const std::string& page) {
  Tables tables;
  // An extra "<h2>" at the end closes the last section. Each section runs from one <h2> to the
  // next, and its title is the text up to "</h2>".
  for (const std::string& section : between(page + "<h2>", "<h2>", "<h2>")) {
    const std::string title = unescapeHtml(section.substr(0, section.find("</h2>")));
    Rows& table = tables[title];
    // A table with no rows appears on the page as this paragraph, and its header is not shown.
    if (contains(section, "<p class=\"none\">none</p>")) table.push_back({"none"});
    for (const std::string& row : between(section, "<tr>", "</tr>")) {
      std::vector<std::string> cells;
      for (const std::string& cell : between(row, "<t", "</t")) cells.push_back(unescapeHtml(cell));
      table.push_back(cells);
    }
  }
  return tables;
}

// Commas between cells and a newline after each row, the form ExpectedTable::rows uses. For
// example, {{a,b},{c}} gives "a,b\nc\n".
std::string joined(const Rows& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + row[i];
    text += "\n";
  }
  return text;
}

// A table as the text shows it: empty cells leave no trace, an empty
// table says "none".
Rows asText(const Rows& csvRows) {
  // A table made of only its header has no rows; the text then shows "none" instead of the header.
  if (csvRows.size() == 1) return {{"none"}};
  Rows shown;
  for (const auto& row : csvRows) {
    auto& cells = shown.emplace_back();
    std::copy_if(row.begin(), row.end(), std::back_inserter(cells), [](const std::string& c) { return !c.empty(); });
  }
  return shown;
}

// The card office's rows without their numbers and logins (each database
// numbers a replacement's two halves in its own order; the login is the
// database's), in order.
Rows officeRowsWithoutWho(Rows rows) {
  // Drops the first and last columns, header included, and sorts everything below the header. Rows
  // sort by time first, so the replacement's two halves at 20:00 come out ordered by card, 2001
  // before 3002. At least the header row must be there.
  for (auto& row : rows) row = {row.begin() + 1, row.end() - 1};
  std::sort(rows.begin() + 1, rows.end());
  return rows;
}

// ---------------------------------------------------------------- the figures

struct ExpectedTable {
  const char* title;
  const char* rows;  // comma-joined cells, a line each
};

// Worked numbers: the postings 20.00 + 45.50 + 12.25 + 100.00 - 5.00 make 172.75. The member-card
// postings are 20.00 + 12.25 - 5.00 = 27.25. The float is 528.50 + 280.00 - 10.00 - 93.00 + 0.00 -
// 27.25 + 50.00 = 728.25.
const ExpectedTable kScriptedDay[] = {
    {"Summary",
     "what,count,amount\n"
     "postings,5,172.75\n"
     "cancellations,2,50.00\n"
     "loads,2,280.00\n"
     "adjustments,1,-10.00\n"
     "pay-outs,1,-93.00\n"
     "replacements,1,0.00\n"},
    // 508.50 opening, +50.00 loaded and -30.00 posted the day before.
    {"Member-card float",
     ",amount\n"
     "at the day's start,528.50\n"
     "loads,+280.00\n"
     "adjustments,-10.00\n"
     "pay-outs,-93.00\n"
     "replacements,0.00\n"
     "member-card postings,-27.25\n"
     "member-card cancellations,+50.00\n"
     "the start and the day's changes,728.25\n"
     "at the day's end,728.25\n"
     "reconciles,yes\n"},
    {"Totals by station",
     "station,postings,posted,cancellations,cancelled,net\n"
     "(unknown),1,12.25,1,30.00,-17.75\n"
     "- #3,1,100.00,0,0.00,100.00\n"
     "till-1 #1,3,60.50,0,0.00,60.50\n"
     "till-2 #2,0,0.00,1,20.00,-20.00\n"
     "total,5,172.75,2,50.00,122.75\n"},
    {"Totals by operator",
     "operator,postings,posted,cancellations,cancelled,net\n"
     "(empty),1,12.25,0,0.00,12.25\n"
     "(unknown),0,0.00,1,30.00,-30.00\n"
     "OP1,2,120.00,0,0.00,120.00\n"
     "OP2,2,40.50,0,0.00,40.50\n"
     "OP3,0,0.00,1,20.00,-20.00\n"
     "total,5,172.75,2,50.00,122.75\n"},
    {"Totals by account type",
     "account type,postings,posted,cancellations,cancelled,net\n"
     "1 guest,1,45.50,0,0.00,45.50\n"
     "2 group,1,100.00,0,0.00,100.00\n"
     "4 member card,3,27.25,2,50.00,-22.75\n"
     "total,5,172.75,2,50.00,122.75\n"},
    {"Totals by tender",
     "tender,loads,loaded,pay-outs,paid out,net\n"
     "card,1,80.00,0,0.00,80.00\n"
     "cash,1,200.00,1,93.00,107.00\n"
     "total,2,280.00,1,93.00,187.00\n"},
    {"Postings with an empty operator or date",
     "pay no,posted,station,operator,card,amount,date,empty\n"
     "4,2024-03-14 12:05:00,(unknown),(empty),2002,12.25,2024-03-14,operator\n"
     "5,2024-03-14 12:40:00,- #3,OP1,1002,100.00,(empty),date\n"},
    {"Postings",
     "pay no,posted,station,operator,card,account type,amount,date,state\n"
     "2,2024-03-14 08:15:00,till-1 #1,OP1,2001,4 member card,20.00,2024-03-14,cancelled 2024-03-14 09:00:00\n"
     "3,2024-03-14 08:30:00,till-1 #1,OP2,1001,1 guest,45.50,2024-03-14,standing\n"
     "4,2024-03-14 12:05:00,(unknown),(empty),2002,4 member card,12.25,2024-03-14,cancelled 2024-03-15 00:00:00\n"
     "5,2024-03-14 12:40:00,- #3,OP1,1002,2 group,100.00,(empty),standing\n"
     "6,2024-03-14 18:00:00,till-1 #1,OP2,000123,4 member card,-5.00,2024-03-14,standing\n"},
    {"Cancellations",
     "pay no,cancelled,station,operator,card,account type,amount,posted\n"
     "1,2024-03-14 07:00:00,(unknown),(unknown),2002,4 member card,30.00,2024-03-13 23:59:59\n"
     "2,2024-03-14 09:00:00,till-2 #2,OP3,2001,4 member card,20.00,2024-03-14 08:15:00\n"},
};

// The card office table after officeRowsWithoutWho. A replacement is two rows that move the same
// amount, each naming the other card, so together they come to the 0.00 that Summary shows for
// replacements.
const char* const kOfficeRows =
    "time,card,kind,amount,tender,receipt,reason,other card\n"
    "2024-03-14 10:00:00,2001,load,+200.00,cash,R1,,\n"
    "2024-03-14 11:00:00,2002,load,+80.00,card,R2,,\n"
    "2024-03-14 14:00:00,2002,adjust,-10.00,,,counted twice,\n"
    "2024-03-14 19:00:00,000123,close,-93.00,cash,,,\n"
    "2024-03-14 20:00:00,2001,replace,-300.50,,,worn,3002\n"
    "2024-03-14 20:00:00,3002,open,+300.50,,,worn,2001\n";

// Runs once for each kind of database; see the instantiation below.
class ReportDayTest : public KindTest, public ::testing::WithParamInterface<DbKind> {};

// The CSV is the reference. The text must show the same cells with empty ones dropped, and the
// page must show the same rows, or "none" for a table with only a header.
TEST_P(ReportDayTest, TheScriptedDaysFiguresAreTheSameAsCsvTextAndHtml) {
  openSite(GetParam());
  ASSERT_NO_FATAL_FAILURE(scriptDay(*site));
  const fs::path page = site->dir() / "day.html";

  // The CSV and the page come from one run, so both describe the same moment.
  const CommandResult csv = report(*site, kDay, "--csv --html " + shellQuoted(page.string()));
  const CommandResult text = report(*site, kDay);

  ASSERT_EQ(csv.exitCode, 0) << csv.output;
  ASSERT_EQ(text.exitCode, 0) << text.output;
  std::string heading;
  const Tables tables = csvTables(csv.output, &heading);
  // The day runs from its own midnight up to the next one, in the server's local time.
  EXPECT_EQ(heading, "Day report 2024-03-14: " + site->dir().string() +
                         "\nserver-local time from 2024-03-14 00:00:00 up to 2024-03-15 00:00:00");
  for (const ExpectedTable& expected : kScriptedDay) {
    ASSERT_TRUE(tables.count(expected.title)) << expected.title;
    EXPECT_EQ(joined(tables.at(expected.title)), expected.rows) << expected.title;
  }
  ASSERT_TRUE(tables.count("Card office"));
  EXPECT_EQ(joined(officeRowsWithoutWho(tables.at("Card office"))), kOfficeRows);
  EXPECT_EQ(joined(tables.at("Calls still in doubt")),
            "request,time,statement\n0123456789abcdef0123456789abcdef,2024-03-14 16:00:00," + kDoubtfulCall + "\n");

  const Tables shownAsText = textTables(text.output);
  const Tables shownAsHtml = htmlTables(readFile(page));
  // The text must hold exactly the CSV's tables, no more.
  EXPECT_EQ(shownAsText.size(), tables.size());
  for (const auto& [title, rows] : tables) {
    ASSERT_TRUE(shownAsText.count(title)) << title << "\n" << text.output;
    EXPECT_EQ(joined(shownAsText.at(title)), joined(asText(rows))) << title;
    ASSERT_TRUE(shownAsHtml.count(title)) << title;
    EXPECT_EQ(joined(shownAsHtml.at(title)), joined(rows.size() == 1 ? Rows{{"none"}} : rows)) << title;
  }
}

// For the current day the float at its end is all there is: the cards'
// Surplus must come to it.
TEST_P(ReportDayTest, TheCurrentDaysEndIsHeldToTheCardsSurplus) {
  openSite(GetParam());
  // The day is taken from the database's own local clock, so it is the same day the report counts
  // as server-local.
  const std::string today = *db().text(GetParam() == DbKind::Sqlite ? "SELECT date('now', 'localtime')"
                                                                    : "SELECT to_char(localtimestamp, 'YYYY-MM-DD')");
  const auto floatRows = [&] {
    const CommandResult result = report(*site, today, "--csv");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The report is run again on each call, so each result reflects the Surplus values as they
    // stand at that moment.
    return joined(csvTables(result.output)["Member-card float"]);
  };
  const std::string agreeing = floatRows();
  // Raising the Surplus of card 2003 moves the cards' total from 508.50 to 509.50, so that card
  // stood at 20.00 before.
  ASSERT_TRUE(admin().exec("UPDATE SavingsCard SET Surplus = '21.00' WHERE CardID = '2003'").ok());

  const std::string tampered = floatRows();

  EXPECT_TRUE(contains(agreeing,
                       "at the day's end,508.50\nreconciles,yes\nmember cards' Surplus now,508.50\n"
                       "the day's end agrees with Surplus now,yes\n"))
      << agreeing;
  // The day's end still reconciles after the change, because the ledger the report adds up is
  // untouched. Only the comparison with the live Surplus shows the +1.00.
  EXPECT_TRUE(contains(tampered,
                       "at the day's end,508.50\nreconciles,yes\nmember cards' Surplus now,509.50\n"
                       "the day's end agrees with Surplus now,NO: off by +1.00\n"))
      << tampered;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReportDayTest, kBothDatabases, DbParamName);

// Builds the same day on both databases and compares every CSV table. The card office rows lose
// their numbers and logins first, since those differ between databases.
TEST(ReportDay, BothDatabasesGiveTheSameReport) {
  std::map<DbKind, Tables> reports;
  for (DbKind kind : {DbKind::Sqlite, DbKind::Postgresql}) {
    SiteFixture site(kind);
    ASSERT_NO_FATAL_FAILURE(scriptDay(site));
    const CommandResult csv = report(site, kDay, "--csv");
    ASSERT_EQ(csv.exitCode, 0) << csv.output;
    reports[kind] = csvTables(csv.output);
    reports[kind]["Card office"] = officeRowsWithoutWho(reports[kind]["Card office"]);
  }

  ASSERT_EQ(reports[DbKind::Sqlite].size(), reports[DbKind::Postgresql].size());
  for (const auto& [title, rows] : reports[DbKind::Sqlite])
    EXPECT_EQ(joined(rows), joined(reports[DbKind::Postgresql][title])) << title;
}

// Counts the occurrences of `part` in `text`.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one past each match, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// chromium's headless mode as Debian ships it; its messages go to `log`.
CommandResult chromium(const fs::path& profile, const fs::path& log, const std::string& action, const fs::path& page) {
  // The braces group the command, so runCommand's own 2>&1 comes after the browser's stderr has
  // already gone to the log. The output then holds only what the browser writes to stdout, such as
  // the DOM dump.
  return runCommand(
      "{ chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync --user-data-dir=" +
      shellQuoted(profile.string()) + " --window-size=1200,1600 " + action + " " +
      shellQuoted("file://" + page.string()) + " 2>" + shellQuoted(log.string()) + "; }");
}

// The page must carry everything it shows itself: none of the listed references to outside files,
// scripts or addresses may appear. A headless browser then loads it, once to dump its DOM and once
// to take a screenshot.
TEST(ReportDay, TheHtmlPageNeedsNothingElseAndABrowserShowsItsFigures) {
  SiteFixture site;
  ASSERT_NO_FATAL_FAILURE(scriptDay(site));
  const fs::path page = site.dir() / "day.html";
  ASSERT_EQ(report(site, kDay, "--html " + shellQuoted(page.string())).exitCode, 0);
  const std::string html = readFile(page);
  for (const char* elsewhere :
       {"http:", "https:", "<script", "<link", "<img", "<iframe", "src=", "href=", "url(", "@import"})
    EXPECT_FALSE(contains(html, elsewhere)) << elsewhere;

  TempDir browser;
  const fs::path log = browser.path() / "chromium.log";
  const CommandResult dom = chromium(browser.path() / "profile", log, "--dump-dom", page);
  const fs::path artifacts = TELMAR_TEST_ARTIFACTS;
  fs::create_directories(artifacts);
  const fs::path screenshot = artifacts / "report-day.png";
  // An old screenshot is removed first so that it cannot pass for a new one.
  fs::remove(screenshot);
  const CommandResult shot =
      chromium(browser.path() / "profile", log, "--screenshot=" + shellQuoted(screenshot.string()), page);

  ASSERT_EQ(dom.exitCode, 0) << "chromium (scripts/install-deps.sh installs it): " << dom.output << readFile(log);
  EXPECT_TRUE(contains(dom.output, "<title>Day report 2024-03-14: ")) << dom.output;
  // 112.25 is the noon hour's payments, 12.25 + 100.00. 60.50 is the till-1 #1 net.
  for (const char* figure : {"<h2>Member-card float</h2>", ">728.25</td>", "<h2>Payments per hour</h2>",
                             ">112.25</text>", ">till-1 #1</text>", ">60.50</text>"})
    EXPECT_TRUE(contains(dom.output, figure)) << figure;
  // A bar for each hour and for each of the four stations.
  EXPECT_EQ(occurrences(dom.output, "<rect "), 24u + 4u) << dom.output;
  ASSERT_EQ(shot.exitCode, 0) << shot.output << readFile(log);
  const std::string png = readFile(screenshot);
  ASSERT_GT(png.size(), 24u);
  // Bytes 16 to 23 are the width and then the height, each four bytes.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The image header: 1200 by 1600 pixels, big-endian.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x04\xb0\0\0\x06\x40", 8));
}

// One bad invocation: the exit code expected and a piece of text its output must contain.
struct WrongInput {
  const char* what;
  const char* arguments;  // after "report day SITE"
  int exitCode;
  const char* says;
};

// Usage errors exit with 2 and failures to read or write exit with 1. No case may end in a raw
// traceback.
TEST(ReportDay, WrongInputIsAClearErrorWithItsExitCode) {
  SiteFixture site;
  const WrongInput cases[] = {
      {"a day that does not exist", "2024-02-30", 2, "DATE must be a day written YYYY-MM-DD"},
      {"another form of date", "14/03/2024", 2, "DATE must be a day written YYYY-MM-DD"},
      {"no date", "", 2, "usage: telmar-site report day"},
      {"an unknown option", "2024-03-14 --pdf", 2, "unrecognized arguments: --pdf"},
      {"a page that cannot be written", "2024-03-14 --html /nonexistent/day.html", 1,
       "cannot write /nonexistent/day.html"},
  };
  for (const WrongInput& c : cases) {
    const CommandResult result = runSiteTool("report day " + shellQuoted(site.dir().string()) + " " + c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what << "\n" << result.output;
    EXPECT_TRUE(contains(result.output, c.says)) << c.what << "\n" << result.output;
    EXPECT_FALSE(contains(result.output, "Traceback")) << c.what << "\n" << result.output;
  }

  const CommandResult noSite = runSiteTool("report day " + shellQuoted((site.dir() / "none").string()) + " 2024-03-14");
  EXPECT_EQ(noSite.exitCode, 1) << noSite.output;
  EXPECT_TRUE(contains(noSite.output, "is not a directory")) << noSite.output;

  // A journal line that is not JSON makes the report fail with 1 and name the file.
  std::ofstream(site.dir() / "in-doubt.jsonl") << "not a call\n";
  const CommandResult badJournal = report(site, "2024-03-14");
  EXPECT_EQ(badJournal.exitCode, 1) << badJournal.output;
  EXPECT_TRUE(contains(badJournal.output, "cannot read " + (site.dir() / "in-doubt.jsonl").string()))
      << badJournal.output;
  EXPECT_FALSE(contains(badJournal.output, "Traceback")) << badJournal.output;
}

}  // namespace
}  // namespace telmar_test
