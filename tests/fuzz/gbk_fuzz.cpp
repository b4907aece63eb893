// The code-page conversions at the edges (GBK <-> UTF-8 and UTF-16) and the
// measuring and cutting of GBK text for fixed-width screens.
// Input: a width byte, then the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "telmar/encoding.h"
#include "ui/gbk_text.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Valid UTF-8 as iconv would accept it again: converting it back must work.
void CheckConversions(const std::string& text) {
  const std::string lossy = telmar::GbkToUtf8Lossy(text);  // never throws
  std::string utf8;
  try {
    utf8 = telmar::GbkToUtf8(text);
  } catch (const telmar::EncodingError&) {
    return;
  }
  Require(lossy == utf8);
  Require(telmar::Utf8ToGbk(utf8) == text);
  const std::u16string utf16 = telmar::GbkToUtf16(text);
  Require(telmar::Utf16ToGbk(utf16) == text);
}

// Conversions from the other side may refuse, but never crash or loop.
void CheckReverseConversions(const std::string& bytes) {
  try {
    telmar::Utf8ToGbk(bytes);
  } catch (const telmar::EncodingError&) {
  }
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  try {
    telmar::Utf16ToGbk(units);
  } catch (const telmar::EncodingError&) {
  }
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A clipped text is a prefix that fits and does not end inside a character;
// fitted text has exactly the width; wrapped rows fit unless one character
// alone is wider than the width.
void CheckWidths(const std::string& text, std::size_t width) {
  const std::string clipped = telmar::gbk::ClipToWidth(text, width);
  Require(clipped.size() <= width && StartsWith(text, clipped));
  if (clipped.size() < text.size()) Require(clipped.size() + telmar::gbk::CharLength(text, clipped.size()) > width);
  Require(telmar::gbk::FitToWidth(text, width).size() == width);
  Require(telmar::gbk::Printable(text).size() == text.size());
  for (const std::string& row : telmar::gbk::Wrap(text, width)) Require(row.size() <= (width < 2 ? 2 : width));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t width = data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckConversions(text);
  CheckReverseConversions(text);
  CheckWidths(text, width);
  return 0;
}
