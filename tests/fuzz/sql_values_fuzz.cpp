// The checks of host values and the quoting of values into statements.
// Input: one value as the host would hand it over (up to its first NUL).
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/SqlValues.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Between single quotes the quoted text is one literal: every quote in it is
// doubled, and undoubling gives the value back.
void CheckQuoting(const std::string& value) {
  const CString quotedText = SqlQuoted(value.c_str());
  const std::string quoted = static_cast<LPCSTR>(quotedText);
  std::string undoubled;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\'') {
      Require(i + 1 < quoted.size() && quoted[i + 1] == '\'');
      ++i;
    }
    undoubled += quoted[i];
  }
  Require(undoubled == value);
}

// The checks against what each one promises: a value placed without quotes
// is a number, and only digits (with a sign or one point) get through.
void CheckNumberForms(const std::string& value) {
  const char* text = value.c_str();
  const bool int32 = IsInt32Text(text);
  const bool decimal = IsDecimalText(text);
  const bool cardNumber = IsCardNumberText(text);
  if (int32 || cardNumber) Require(decimal);
  if (decimal) {
    for (std::size_t i = 0; i < value.size(); ++i)
      Require(IsDigit(value[i]) || value[i] == '.' || (i == 0 && (value[i] == '+' || value[i] == '-')));
  }
  if (int32) {
    errno = 0;
    const long long expected = std::strtoll(text, nullptr, 10);
    Require(errno == 0 && expected >= INT_MIN && expected <= INT_MAX);
    Require(ReadDecimalInteger(text) == expected);
  }
  if (cardNumber) Require(!value.empty() && value.size() <= 25 && IsDigit(value[0]));
  const int read = ReadDecimalInteger(text);
  Require(read >= INT_MIN && read <= INT_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));
  CheckQuoting(value);
  CheckNumberForms(value);
  return 0;
}
