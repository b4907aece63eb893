// The hotel one-card record as the card's application holds it, and the
// 90-byte card data buffer a reader driver fills from it. The layout is in
// docs/reader-driver.md. This file and card_record.cpp stay ASCII: the fuzz
// target compiles them with clang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace yktpcsc {

// The application identifier: F (proprietary, unregistered) then "TELMARYKT".
constexpr std::uint8_t kApplicationId[] = {0xF0, 'T', 'E', 'L', 'M', 'A', 'R', 'Y', 'K', 'T'};
// Short EF identifier and size of the transparent file holding the record.
constexpr std::uint8_t kRecordFileId = 1;
constexpr std::size_t kRecordFileSize = 64;

constexpr std::size_t kCardDataSize = 90;
constexpr std::size_t kMaxAgentLength = 6;
constexpr std::size_t kMaxNumberLength = 25;

struct CardRecord {
  char kind = '0';     // one decimal digit; '0' is a hotel one-card
  std::string agent;   // 1 to 6 bytes, no NUL or control byte
  std::string number;  // 1 to 25 decimal digits
};

// Reads the record from the file's bytes. Returns "" and fills `record`, or
// the reason the bytes are not a record: the template, its fields in order
// with their lengths, nothing after it but zero padding.
std::string ParseCardRecord(const std::uint8_t* data, std::size_t size, CardRecord& record);

// Lays the record out in the card data buffer: kind at 0, agent at 2, number
// at 9, each NUL-terminated, every other byte 0.
void FillCardData(const CardRecord& record, char* cardData90);

}  // namespace yktpcsc
