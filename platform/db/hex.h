// Bytes written as lower-case hexadecimal digits, two per byte.
#pragma once

#include <string>
#include <string_view>

namespace telmar {

inline std::string HexDigits(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace telmar
