// The PC/SC reader driver loaded as the plug-in loads it, called through
// its two entry points against pcscd, the virtual reader and a card.
#include <dlfcn.h>

#include <cstring>
#include <functional>

#include "pcsc_lab.h"
#include "telmar/diagnostics.h"
#include "telmar/site.h"
#include "telmar/ui.h"
#include "text_file.h"

namespace {

using pcsc_test::CardRecord;
using pcsc_test::PcscLab;

using ReadCardProc = int (*)(char*);
using CheckPwdProc = int (*)(const char*, const char*);

// Loads the reader driver from the build tree with the same flags the plug-in uses. A failed load
// throws with the dlerror text, so the test stops with a reason instead of calling through a null
// handle. Each call resolves its export anew and does not check the dlsym result.
class Driver {
 public:
  Driver() : m_library(dlopen(e2e::BuildPath("lib/YKTPCSC.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!m_library) throw std::runtime_error(dlerror());
  }
  ~Driver() { dlclose(m_library); }
  int ReadCard(char* buffer) { return reinterpret_cast<ReadCardProc>(dlsym(m_library, "ReadCardExport"))(buffer); }
  int CheckPin(const char* password) {
    // The prompt passed here is "PIN:", which is what the UI log checks expect to find in each PIN
    // entry.
    return reinterpret_cast<CheckPwdProc>(dlsym(m_library, "CheckPwdExport"))(password, "PIN:");
  }

 private:
  void* m_library;
};

class PcscDriverTest : public testing::Test {
 protected:
  // Points the driver configuration and the site directory at this test's own station. It also
  // routes the trace and UI log into files there; TearDown clears both paths so later tests write
  // nowhere.
  void SetUp() override {
    pcsc_test::UsePcscDriver(m_station.Site());
    telmar::SetSiteDirectory(m_station.Site());
    m_trace = m_station.Site() + "/trace.log";
    m_uiLog = m_station.Site() + "/ui.jsonl";
    telmar::SetTraceLog(m_trace);
    telmar::SetUiLog(m_uiLog);
  }
  void TearDown() override {
    telmar::SetTraceLog("");
    telmar::SetUiLog("");
  }

  // Reads with the buffer full of other bytes first, so that a field left
  // behind shows.
  int ReadCard(char (&buffer)[90]) {
    std::memset(buffer, 'X', sizeof buffer);
    // A fresh Driver per read loads and unloads the library each time, so no state carries over
    // between cases.
    Driver driver;
    return driver.ReadCard(buffer);
  }
  int CheckPin(const std::string& password, std::vector<std::string> keyed) {
    // The keyed strings are the PIN answers the script interface gives, and an empty list means
    // none is keyed in.
    telmar::SetUserInterface(telmar::MakeScriptUserInterface({}, std::move(keyed)));
    Driver driver;
    return driver.CheckPin(password.c_str());
  }
  std::string Trace() const { return test_support::ReadWhole(m_trace); }
  std::string UiLog() const { return test_support::ReadWhole(m_uiLog); }

  e2e::Station m_station;
  std::string m_trace;
  std::string m_uiLog;
};

// A refusal must leave all 90 bytes zero, including every 'X' the fill put there.
bool AllZero(const char (&buffer)[90]) {
  for (char byte : buffer)
    if (byte != 0) return false;
  return true;
}

TEST_F(PcscDriverTest, FillsTheBufferFromTheCardRecordAndNothingElse) {
  PcscLab lab;
  // Twenty-five digits is the longest number accepted, since 26 appears among the refusals.
  lab.WriteCardFile(CardRecord("0", "TELMAR", "0001234567890123456789012"));
  lab.Insert();
  char buffer[90];
  ASSERT_EQ(ReadCard(buffer), 1) << Trace();

  // Expected layout: kind at 0 with a NUL at 1, the 6-character agent at 2 to 7 with a NUL at 8,
  // the number at 9 to 33, and zeros from 34 on. Comparing all 90 bytes proves nothing else was
  // written.
  char expected[90] = {};
  std::memcpy(expected, "0", 1);
  std::memcpy(expected + 2, "TELMAR", 6);
  std::memcpy(expected + 9, "0001234567890123456789012", 25);
  EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof buffer));
}

// Each refusal answers 0, leaves the buffer empty, says why in the trace,
// and keeps no descriptor of pcscd's (a context or card left open keeps one).
struct Refusal {
  // Given to SCOPED_TRACE so a failure names its case.
  const char* name;
  std::function<void(PcscLab&, const std::string& site)> arrange;
  // Expected as a substring of the trace, not as the whole trace.
  const char* reason;
};

// Works on a copy and replaces one byte. at throws if the index is past the end.
std::vector<std::uint8_t> WithByte(std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

const std::vector<Refusal>& Refusals() {
  static const std::vector<Refusal> cases = {
      {"no card within the wait", [](PcscLab&, const std::string&) {}, "no card presented within 2000 ms"},
      {"a card of another kind",
       [](PcscLab& lab, const std::string&) {
         lab.WriteCardFile(CardRecord("0", "TELMAR", "2001"));
         lab.Insert({"--no-application"});
       },
       "not a hotel one-card: SELECT answered 6A82"},
      {"a blank card",
       [](PcscLab& lab, const std::string&) {
         lab.WriteCardFile(std::vector<std::uint8_t>(64, 0));
         lab.Insert();
       },
       "card refused: blank card"},
      {"a record of another format",
       [](PcscLab& lab, const std::string&) {
         // Putting 2 at byte 4 must make the driver report record version 2.
         lab.WriteCardFile(WithByte(CardRecord("0", "TELMAR", "2001"), 4, 2));
         lab.Insert();
       },
       "card refused: record version 2"},
      {"a kind that is not a digit",
       [](PcscLab& lab, const std::string&) {
         lab.WriteCardFile(CardRecord("A", "TELMAR", "2001"));
         lab.Insert();
       },
       "card refused: kind is not a digit"},
      {"a number of 26 digits",
       [](PcscLab& lab, const std::string&) {
         lab.WriteCardFile(CardRecord("0", "TELMAR", "12345678901234567890123456"));
         lab.Insert();
       },
       "card refused: number of length 26"},
      {"an agent of 7 characters",
       [](PcscLab& lab, const std::string&) {
         lab.WriteCardFile(CardRecord("0", "TELMARX", "2001"));
         lab.Insert();
       },
       "card refused: agent of length 7"},
      {"a record longer than the file",
       [](PcscLab& lab, const std::string&) {
         // Raising byte 1 to 0x7F makes the record claim more bytes than the file holds.
         lab.WriteCardFile(WithByte(CardRecord("0", "TELMAR", "2001"), 1, 0x7F));
         lab.Insert();
       },
       "card refused: record runs past the file"},
      {"a reader that is not connected",
       [](PcscLab& lab, const std::string& site) {
         lab.WriteCardFile(CardRecord("0", "TELMAR", "2001"));
         lab.Insert();
         // Re-pointing the driver at a reader name that is absent after the card is in.
         pcsc_test::UsePcscDriver(site, "Counter Reader 01");
       },
       "reader \"Counter Reader 01\" is not connected"},
      {"a card another program holds alone",
       [](PcscLab& lab, const std::string&) {
         lab.WriteCardFile(CardRecord("0", "TELMAR", "2001"));
         lab.Insert();
         lab.HoldCardExclusively();
       },
       "reader \"Virtual PCD 00 00\" is busy"},
      {"pcscd not running", [](PcscLab& lab, const std::string&) { lab.StopDaemon(); },
       "no PC/SC service (is pcscd running?)"},
  };
  return cases;
}

TEST_F(PcscDriverTest, RefusesWhatIsNotACardOfOursAndLeavesNothingBehind) {
  for (const Refusal& refusal : Refusals()) {
    SCOPED_TRACE(refusal.name);
    // Emptying the trace before each case means the search below finds only this case's reason.
    test_support::WriteWhole(m_trace, "");
    // Restores the default reader name, which the unconnected-reader case changes.
    pcsc_test::UsePcscDriver(m_station.Site());
    PcscLab lab;
    refusal.arrange(lab, m_station.Site());
    // Counted after arrange, so only descriptors the driver leaves open change the count.
    const int descriptors = pcsc_test::OpenDescriptors();
    char buffer[90];
    EXPECT_EQ(ReadCard(buffer), 0);
    EXPECT_TRUE(AllZero(buffer));
    EXPECT_NE(Trace().find(refusal.reason), std::string::npos) << Trace();
    EXPECT_EQ(pcsc_test::OpenDescriptors(), descriptors);
  }
}

TEST_F(PcscDriverTest, NoReaderAtAllIsARefusal) {
  PcscLab lab(PcscLab::Readers::None);
  // An empty reader name is configured along with a lab that has no readers.
  pcsc_test::UsePcscDriver(m_station.Site(), "");
  char buffer[90];
  EXPECT_EQ(ReadCard(buffer), 0);
  EXPECT_TRUE(AllZero(buffer));
  EXPECT_NE(Trace().find("no card reader is connected"), std::string::npos) << Trace();
}

TEST_F(PcscDriverTest, ChecksThePinKeyedInAtTheInterfaceWhileTheCardIsThere) {
  PcscLab lab;
  lab.WriteCardFile(CardRecord("0", "TELMAR", "2001"));
  lab.Insert();
  const struct {
    const char* name;
    std::vector<std::string> keyed;
    int result;
  } cases[] = {
      {"the right PIN", {"4444"}, 1},     {"a wrong PIN", {"4445"}, 0}, {"the PIN's beginning", {"444"}, 0},
      {"the PIN and more", {"44444"}, 0}, {"no PIN keyed in", {}, 0},
  };
  for (const auto& check : cases) {
    SCOPED_TRACE(check.name);
    // Only the exact PIN passes: a prefix, an extension, and no entry at all each give 0.
    EXPECT_EQ(CheckPin("4444", check.keyed), check.result);
  }
  const std::string log = UiLog();
  // Both outcomes must be logged, but the PIN digits must never appear in the UI log or the trace.
  EXPECT_NE(log.find(R"({"pin":"PIN:","answer":"given"})"), std::string::npos) << log;
  EXPECT_NE(log.find(R"({"pin":"PIN:","answer":"refused"})"), std::string::npos) << log;
  for (const char* secret : {"4444", "4445"}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(Trace().find(secret), std::string::npos);
  }
}

TEST_F(PcscDriverTest, AsksNoPinWithoutACardOnTheReader) {
  PcscLab lab;
  // No card is inserted, so CheckPin must answer 0 without prompting and must release every
  // descriptor it opened.
  const int descriptors = pcsc_test::OpenDescriptors();
  EXPECT_EQ(CheckPin("4444", {"4444"}), 0);
  EXPECT_EQ(UiLog(), "");
  EXPECT_EQ(pcsc_test::OpenDescriptors(), descriptors);
}

// The card is pulled while the holder keys in the PIN: the right PIN then
// counts for nothing.
class PullsTheCardWhileAsking : public telmar::UserInterface {
 public:
  explicit PullsTheCardWhileAsking(PcscLab& lab) : m_lab(lab) {}
  int ShowMessageBox(const telmar::MessageBoxRequest&) override { return IDOK; }
  int RunModalDialog(const telmar::DialogView&) override { return IDCANCEL; }
  // Pulls the card first and then supplies the right PIN with success. The removal is therefore
  // the only reason left for a refusal.
  int AskPin(const std::string&, char* pin, std::size_t size) override {
    m_lab.Pull();
    std::snprintf(pin, size, "4444");
    return 1;
  }

 private:
  PcscLab& m_lab;
};

TEST_F(PcscDriverTest, APinKeyedInAfterTheCardWasPulledDoesNotCount) {
  PcscLab lab;
  lab.WriteCardFile(CardRecord("0", "TELMAR", "2001"));
  lab.Insert();
  telmar::SetUserInterface(std::make_unique<PullsTheCardWhileAsking>(lab));
  const int descriptors = pcsc_test::OpenDescriptors();
  // The fixture's CheckPin is not used, because it would replace the interface installed above.
  Driver driver;
  EXPECT_EQ(driver.CheckPin("4444"), 0);
  EXPECT_NE(Trace().find("the card was taken away during the PIN entry"), std::string::npos) << Trace();
  EXPECT_EQ(pcsc_test::OpenDescriptors(), descriptors);
}

}  // namespace
