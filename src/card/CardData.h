// The card data buffer that the card-reader driver fills, and the checks a
// card read makes on it before any field is used.
#pragma once

// Size of the buffer the card-reader driver fills.
constexpr int kCardDataSize = 90;
// Where the driver puts each field in that buffer.
constexpr int kCardKindOffset = 0;
constexpr int kCardAgentOffset = 2;
constexpr int kCardNumberOffset = 9;

enum class CardDataVerdict {
  Accepted,
  Malformed,   // a field not terminated within its room, or a card number that is not 1 to 25 digits
  OtherHotel,  // the agent code is not this hotel's
  OtherKind,   // not a hotel one-card (kind other than 0)
};

// Checks the kCardDataSize bytes at `buffer` against this hotel's agent
// code, in the order a card read reports them: fields terminated where they
// must be, hotel, kind, card number. Reads nothing outside the buffer.
CardDataVerdict CheckCardBuffer(const char* buffer, const char* agent);
