/*
 * Checks the bytes of the record file and, only when every check passes, gives the caller the
 * card's kind, agent and number, which FillCardData then lays out in the 90-byte buffer.
 * ParseCardRecord checks the outer template tag, its length and the zero padding after it. A
 * Fields cursor then walks the template's value in a fixed order (version, kind, agent, number),
 * and each step runs only while no earlier step has given a reason. The caller's record is written
 * only on success.
 */
#include "card_record.h"

#include <cstring>

namespace yktpcsc {
namespace {

constexpr std::uint8_t kTemplateTag = 0x70;
constexpr std::uint8_t kVersionTag = 0x80;
constexpr std::uint8_t kKindTag = 0x81;
constexpr std::uint8_t kAgentTag = 0x82;
constexpr std::uint8_t kNumberTag = 0x83;
constexpr std::uint8_t kRecordVersion = 1;

// A cursor over the template's value: each field is a one-byte tag and a
// one-byte length below 0x80 (the whole record is far shorter than 128).
class Fields {
 public:
  Fields(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  // Takes the next field, which must carry `tag` and 1 to `maxLength` bytes.
  std::string Take(std::uint8_t tag, std::size_t maxLength, const char* name, std::string& value) {
    // Fewer than two bytes left means the tag or its length byte is missing; m_at never passes
    // m_size, so the subtraction cannot wrap.
    if (m_size - m_at < 2 || m_data[m_at] != tag) return std::string("no ") + name + " field";
    const std::size_t length = m_data[m_at + 1];
    if (length == 0 || length > maxLength) return std::string(name) + " of length " + std::to_string(length);
    // With 3 bytes left and a length of 2, only 1 byte of value follows the tag and length, so the
    // field is refused here.
    if (length > m_size - m_at - 2) return std::string(name) + " runs past the record";
    value.assign(reinterpret_cast<const char*>(m_data + m_at + 2), length);
    m_at += 2 + length;
    return "";
  }
  // Lets ParseFields refuse bytes inside the template after the number.
  bool AtEnd() const { return m_at == m_size; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

bool AllZero(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] != 0) return false;
  return true;
}

bool IsDigits(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Agent codes are compared byte for byte with the hotel's; only bytes that
// cannot end or break a text are refused.
bool IsAgentText(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::string ParseFields(Fields& fields, CardRecord& record) {
  std::string version, kind;
  std::string reason = fields.Take(kVersionTag, 1, "version", version);
  // version[0] exists because Take accepts no empty field.
  if (reason.empty() && static_cast<unsigned char>(version[0]) != kRecordVersion)
    reason = "record version " + std::to_string(static_cast<unsigned char>(version[0]));
  if (reason.empty()) reason = fields.Take(kKindTag, 1, "kind", kind);
  if (reason.empty() && !IsDigits(kind)) reason = "kind is not a digit";
  if (reason.empty()) reason = fields.Take(kAgentTag, kMaxAgentLength, "agent", record.agent);
  if (reason.empty() && !IsAgentText(record.agent)) reason = "agent holds a control byte";
  if (reason.empty()) reason = fields.Take(kNumberTag, kMaxNumberLength, "number", record.number);
  if (reason.empty() && !IsDigits(record.number)) reason = "number is not all digits";
  if (reason.empty() && !fields.AtEnd()) reason = "bytes after the number";
  if (reason.empty()) record.kind = kind[0];
  return reason;
}

}  // namespace

std::string ParseCardRecord(const std::uint8_t* data, std::size_t size, CardRecord& record) {
  if (size < 2) return "record too short";
  // Tested before the tag, so an all-zero file gets its own reason.
  if (AllZero(data, size)) return "blank card";
  if (data[0] != kTemplateTag) return "no card record template";
  const std::size_t length = data[1];
  // A length of 0x80 or more would be a long-form length, which Fields does not read; with the
  // 64-byte file, a length of 62 fills it exactly.
  if (length >= 0x80 || length > size - 2) return "record runs past the file";
  // When the record fills the file, this span is empty and passes.
  if (!AllZero(data + 2 + length, size - 2 - length)) return "bytes after the record";
  Fields fields(data + 2, length);
  // Parsed into a fresh record so that a failure leaves the caller's record untouched.
  CardRecord parsed;
  const std::string reason = ParseFields(fields, parsed);
  if (reason.empty()) record = parsed;
  return reason;
}

// The parse limits keep the fields apart: a 6-byte agent occupies 2 to 7 and leaves byte 8 as its
// NUL, and a 25-byte number ends at 33, well inside the 90 bytes.
void FillCardData(const CardRecord& record, char* cardData90) {
  std::memset(cardData90, 0, kCardDataSize);
  cardData90[0] = record.kind;
  std::memcpy(cardData90 + 2, record.agent.data(), record.agent.size());
  std::memcpy(cardData90 + 9, record.number.data(), record.number.size());
}

}  // namespace yktpcsc
