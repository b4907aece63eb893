// The card record a PC/SC reader driver reads off a card: any bytes in, and
// whatever is accepted must lay out in the 90-byte buffer exactly as the
// plug-in reads it. The buffer is allocated at exactly its size, so a write
// past it is caught by AddressSanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "card_record.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool AllDigits(const std::string& text) { return text.find_first_not_of("0123456789") == std::string::npos; }

void CheckAccepted(const yktpcsc::CardRecord& record) {
  Require(record.kind >= '0' && record.kind <= '9');
  Require(!record.agent.empty() && record.agent.size() <= yktpcsc::kMaxAgentLength);
  Require(record.agent.find('\0') == std::string::npos);
  Require(!record.number.empty() && record.number.size() <= yktpcsc::kMaxNumberLength && AllDigits(record.number));

  const auto buffer = std::make_unique<char[]>(yktpcsc::kCardDataSize);
  yktpcsc::FillCardData(record, buffer.get());
  Require(buffer[0] == record.kind && buffer[1] == '\0');
  Require(record.agent == buffer.get() + 2);
  Require(record.number == buffer.get() + 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  yktpcsc::CardRecord record;
  const std::string reason = yktpcsc::ParseCardRecord(data, size, record);
  if (reason.empty()) CheckAccepted(record);
  return 0;
}
