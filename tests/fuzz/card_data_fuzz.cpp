// The checks a card read makes on the 90-byte buffer the driver fills, and
// the copies of its fields into the working record's fixed-width fields.
// Input: the buffer's bytes (missing ones are 0), then this hotel's agent
// code. The buffer is allocated at exactly its size, so a check that reads
// past it is caught by AddressSanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "card/CardData.h"
#include "data/FixedField.h"
#include "data/SqlValues.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// What an accepted buffer must hold: a terminated kind of "0" or "", an agent
// equal to this hotel's that fits the record's agent field, and 1 to 25
// digits that fit its card number field unchanged.
void CheckAccepted(const char* buffer, const std::string& agent) {
  Require(buffer[kCardKindOffset + 1] == '\0');
  Require(std::atoi(buffer + kCardKindOffset) == 0);
  Require(agent == buffer + kCardAgentOffset);
  const char* number = buffer + kCardNumberOffset;
  const std::size_t digits = std::strlen(number);
  Require(digits >= 1 && digits <= 25 && std::strspn(number, "0123456789") == digits);

  char cardNo[26];
  char agentField[7];
  CopyField(cardNo, number);
  CopyField(agentField, buffer + kCardAgentOffset);
  Require(std::strcmp(cardNo, number) == 0);
  Require(agent == agentField);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<char[]> buffer(new char[kCardDataSize]());
  const std::size_t inBuffer = size < kCardDataSize ? size : kCardDataSize;
  std::memcpy(buffer.get(), data, inBuffer);
  // The agent code comes from the database as text: up to its first NUL.
  const std::string agent(reinterpret_cast<const char*>(data) + inBuffer,
                          strnlen(reinterpret_cast<const char*>(data) + inBuffer, size - inBuffer));

  const CardDataVerdict verdict = CheckCardBuffer(buffer.get(), agent.c_str());
  if (verdict == CardDataVerdict::Accepted) CheckAccepted(buffer.get(), agent);
  return 0;
}
