/*
 * Binds record-set columns to host variables. Each RFX_ call claims the next output column in the
 * order the calls are made, and during a fetch it converts the current row's text into the
 * variable's type. A null column leaves integers 0, dates a default CTime and text empty. Text
 * that cannot be read as the type raises a database error naming the column.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "db/db_exception.h"
#include "db/result_snapshot.h"
#include "telmar/database.h"

CFieldExchange::CFieldExchange(Operation op, CRecordset* recordset) : m_operation(op), m_prs(recordset) {}

namespace {

using Value = telmar::ResultSnapshot::Value;

// Claims the next result column for an output field. Returns the current
// row's value there when values are being fetched, null otherwise.
const Value* NextColumn(CFieldExchange* pFX) {
  // Other field types claim no column. The index advances on every operation, not only on fetches,
  // so the RFX_ calls must come in the same order each time.
  if (pFX->m_fieldType != CFieldExchange::outputColumn) return nullptr;
  const int column = pFX->m_columnIndex++;
  if (pFX->m_operation != CFieldExchange::Fetch) return nullptr;
  const CRecordset& recordset = *pFX->m_prs;
  return &recordset.Snapshot()->At(static_cast<std::size_t>(recordset.CurrentRow()), static_cast<std::size_t>(column));
}

std::string Trimmed(const std::string& text) {
  const char* const blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

[[noreturn]] void ThrowBadValue(LPCSTR name, const std::string& text, const char* expected) {
  telmar::ThrowDbError(std::string("column ") + name + " holds \"" + text + "\", which is not " + expected);
}

template <typename Number>
bool ParseWhole(const std::string& text, Number& number) {
  const char* const end = text.data() + text.size();
  // The whole text must be consumed: "12a" fails, and so do blanks, which Trimmed removed
  // beforehand.
  const auto result = std::from_chars(text.data(), end, number);
  return result.ec == std::errc() && result.ptr == end;
}

// The column's integer value: drivers give integers as digits, and some give
// whole-number decimals and floats ("1.00") for integer-typed columns.
std::int64_t IntegerOf(const Value& value, LPCSTR name) {
  if (!value) return 0;
  const std::string text = Trimmed(*value);
  std::int64_t integer = 0;
  if (ParseWhole(text, integer)) return integer;
  double real = 0;
  // Example: "1.00" fails as an integer at the '.', then reads as 1.0 and gives 1. "2.7" gives 2,
  // truncated toward zero. The bounds keep the cast inside the int64 range.
  if (ParseWhole(text, real) && real > -9.2e18 && real < 9.2e18) return static_cast<std::int64_t>(real);
  ThrowBadValue(name, *value, "a number");
}

template <typename Integer>
Integer IntegerInRange(const Value& value, LPCSTR name) {
  const std::int64_t integer = IntegerOf(value, name);
  // Example for int: 3000000000 fits int64 but exceeds the int maximum, so it is rejected rather
  // than wrapped.
  if (integer < std::numeric_limits<Integer>::min() || integer > std::numeric_limits<Integer>::max()) {
    ThrowBadValue(name, *value, "a 32-bit integer");
  }
  return static_cast<Integer>(integer);
}

// Reads 1 to maxDigits digits at `at` and moves past them.
bool ReadNumber(const char*& at, const char* end, int maxDigits, int& number) {
  // The digit limit keeps "2024" from running on. Example: in "2024-03-05", year reads 4 digits,
  // then month and day read 2 each.
  const auto result = std::from_chars(at, std::min(end, at + maxDigits), number);
  if (result.ec != std::errc() || result.ptr == at) return false;
  at = result.ptr;
  return true;
}

bool ReadChar(const char*& at, const char* end, char expected) {
  if (at == end || *at != expected) return false;
  ++at;
  return true;
}

// "YYYY-MM-DD", optionally followed by " HH:MM", ":SS" and a fraction of a
// second, as the drivers write dates and timestamps.
CTime TimeOf(const Value& value, LPCSTR name) {
  if (!value) return CTime();
  const std::string text = Trimmed(*value);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  if (!(ReadNumber(at, end, 4, year) && ReadChar(at, end, '-') && ReadNumber(at, end, 2, month) &&
        ReadChar(at, end, '-') && ReadNumber(at, end, 2, day))) {
    ThrowBadValue(name, text, "a date");
  }
  // The time is parsed on a copy. If it does not complete, at stays after the date and the check
  // at the end rejects the leftover. Example: "2024-03-05 14:30:15.123" gives 14:30:15 with the
  // fraction skipped. "2024-03-05 14" is rejected.
  const char* time = at;
  if ((ReadChar(time, end, ' ') || ReadChar(time, end, 'T')) && ReadNumber(time, end, 2, hour) &&
      ReadChar(time, end, ':') && ReadNumber(time, end, 2, minute)) {
    at = time;
    const char* seconds = at;
    if (ReadChar(seconds, end, ':') && ReadNumber(seconds, end, 2, second)) at = seconds;
    if (ReadChar(at, end, '.')) {
      while (at != end && *at >= '0' && *at <= '9') ++at;
    }
  }
  if (at != end) ThrowBadValue(name, text, "a date");
  return CTime(year, month, day, hour, minute, second);
}

bool IsGbkLeadByte(char byte) {
  const auto unsignedByte = static_cast<unsigned char>(byte);
  return unsignedByte >= 0x81 && unsignedByte <= 0xFE;
}

// At most maxLength bytes, never half of a double-byte character.
std::string CutAtCharacterBoundary(const std::string& text, int maxLength) {
  // Zero or negative nMaxLength gives an empty string.
  const std::size_t limit = maxLength > 0 ? static_cast<std::size_t>(maxLength) : 0;
  std::size_t end = 0;
  while (end < text.size()) {
    // A lead byte with no byte after it counts as one. Example: limit 3 on "a", a two-byte
    // character, then "b" keeps 3 bytes, because "b" would make 4. With limit 2, only "a" is kept.
    const std::size_t width = IsGbkLeadByte(text[end]) && end + 1 < text.size() ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  return text.substr(0, end);
}

}  // namespace

void RFX_Long(CFieldExchange* pFX, LPCSTR szName, LONG& value) {
  if (const Value* column = NextColumn(pFX)) value = IntegerInRange<LONG>(*column, szName);
}

void RFX_Int(CFieldExchange* pFX, LPCSTR szName, int& value) {
  if (const Value* column = NextColumn(pFX)) value = IntegerInRange<int>(*column, szName);
}

void RFX_Byte(CFieldExchange* pFX, LPCSTR szName, BYTE& value) {
  // No range check, just the low 8 bits: 300 becomes 44 and -1 becomes 255.
  if (const Value* column = NextColumn(pFX)) value = static_cast<BYTE>(IntegerOf(*column, szName) & 0xFF);
}

void RFX_Date(CFieldExchange* pFX, LPCSTR szName, CTime& value) {
  if (const Value* column = NextColumn(pFX)) value = TimeOf(*column, szName);
}

void RFX_Text(CFieldExchange* pFX, LPCSTR /*szName*/, CString& value, int nMaxLength, int /*nColumnType*/,
              short /*nScale*/) {
  // A null column becomes empty text.
  if (const Value* column = NextColumn(pFX)) value = CutAtCharacterBoundary(column->value_or(""), nMaxLength);
}
