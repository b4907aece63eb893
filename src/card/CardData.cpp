#include "card/CardData.h"

#include <cstdlib>
#include <cstring>

#include "data/SqlValues.h"

namespace {

// Is there a NUL in buffer[first..last]?
bool HasTerminator(const char* buffer, int first, int last) {
  return std::memchr(buffer + first, '\0', static_cast<std::size_t>(last - first + 1)) != nullptr;
}

}  // namespace

// The hotel check comes before the kind check. Fields that are not
// terminated where they must be are refused before any of them is read.
CardDataVerdict CheckCardBuffer(const char* buffer, const char* agent) {
  const bool wellFormed = buffer[kCardKindOffset + 1] == '\0' &&
                          HasTerminator(buffer, kCardAgentOffset, kCardNumberOffset - 1) &&
                          HasTerminator(buffer, kCardNumberOffset, kCardDataSize - 1);
  if (!wellFormed) return CardDataVerdict::Malformed;
  if (std::strcmp(agent ? agent : "", buffer + kCardAgentOffset) != 0) return CardDataVerdict::OtherHotel;
  if (std::atoi(buffer + kCardKindOffset) != 0) return CardDataVerdict::OtherKind;
  if (!IsCardNumberText(buffer + kCardNumberOffset)) return CardDataVerdict::Malformed;
  return CardDataVerdict::Accepted;
}
