#include "telmar/encoding.h"

#include <cerrno>
#include <iconv.h>

#include <memory>
#include <type_traits>

namespace telmar {
namespace {

// Opening a conversion descriptor costs more than a short conversion, and a
// payment converts a few hundred values; iconv_t is not safe to share
// between threads, so each thread keeps its own, one per direction.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
    if (m_cd == reinterpret_cast<iconv_t>(-1)) {
      throw EncodingError(std::string("no conversion from ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(m_cd); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts the whole input; on a bad sequence either throws or, when
  // `replacement` is given, emits it and skips one input byte. The state is
  // reset first, so a conversion that threw leaves nothing behind.
  std::string Run(const char* data, std::size_t size, const std::string* replacement) {
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    char buffer[512];
    char* in = const_cast<char*>(data);
    std::size_t inLeft = size;
    while (inLeft > 0) {
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      const std::size_t rc = iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
      out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
      if (rc != static_cast<std::size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      if (!replacement) throw EncodingError("text is not valid in its code page");
      out += *replacement;
      ++in;
      --inLeft;
      iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    return out;
  }

 private:
  iconv_t m_cd;
};

const char* const kGbk = "GBK";
const char* const kUtf16 = "UTF-16LE";

enum Direction { kGbkToUtf8, kUtf8ToGbk, kGbkToUtf16, kUtf16ToGbk, kDirections };

Converter& ThreadConverter(Direction direction) {
  static const char* const kEnds[kDirections][2] = {{"UTF-8", kGbk}, {kGbk, "UTF-8"}, {kUtf16, kGbk}, {kGbk, kUtf16}};
  thread_local std::unique_ptr<Converter> converters[kDirections];
  std::unique_ptr<Converter>& converter = converters[direction];
  if (!converter) converter = std::make_unique<Converter>(kEnds[direction][0], kEnds[direction][1]);
  return *converter;
}

// GBK, UTF-8 and UTF-16 all spell the characters below 0x80 as ASCII does,
// and most values a payment converts (numbers, codes, dates) are nothing
// else: those are copied instead of going through iconv.
template <typename Text>
bool IsAscii(const Text& text) {
  for (const auto unit : text) {
    if (static_cast<std::make_unsigned_t<typename Text::value_type>>(unit) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string GbkToUtf8(const std::string& gbk) {
  if (IsAscii(gbk)) return gbk;
  return ThreadConverter(kGbkToUtf8).Run(gbk.data(), gbk.size(), nullptr);
}

std::string GbkToUtf8Lossy(const std::string& gbk) {
  if (IsAscii(gbk)) return gbk;
  const std::string replacement = "\xEF\xBF\xBD";
  return ThreadConverter(kGbkToUtf8).Run(gbk.data(), gbk.size(), &replacement);
}

std::string Utf8ToGbk(const std::string& utf8) {
  if (IsAscii(utf8)) return utf8;
  return ThreadConverter(kUtf8ToGbk).Run(utf8.data(), utf8.size(), nullptr);
}

std::u16string GbkToUtf16(const std::string& gbk) {
  if (IsAscii(gbk)) return std::u16string(gbk.begin(), gbk.end());
  const std::string bytes = ThreadConverter(kGbkToUtf16).Run(gbk.data(), gbk.size(), nullptr);
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

std::string Utf16ToGbk(std::u16string_view utf16) {
  if (IsAscii(utf16)) return std::string(utf16.begin(), utf16.end());
  std::string bytes;
  bytes.reserve(utf16.size() * 2);
  for (char16_t unit : utf16) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return ThreadConverter(kUtf16ToGbk).Run(bytes.data(), bytes.size(), nullptr);
}

}  // namespace telmar
