// The one-card reader driver for PC/SC readers (CCID smart-card and
// contactless readers through pcscd). Its settings are beside Drive1 in the
// site's ICCOM.ini, section YKT_CFG:
//
//   Reader=NAME      the reader, by its PC/SC name or the start of it
//                    (empty: the only reader connected)
//   CardWait=SECONDS how long ReadCardExport waits for a card (default 10,
//                    0 to 60)
//
// Every refusal returns 0 with its reason in the trace (TELMAR_TRACE); the
// PIN never reaches the trace or any log.
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "card_record.h"
#include "pcsc_card.h"
#include "telmar/profile.h"
#include "telmar/trace.h"
#include "telmar/ui.h"
#include "yktcom.h"

namespace {

using yktpcsc::CardUnusable;
using yktpcsc::PcscCard;

constexpr long kDefaultWaitSeconds = 10;
constexpr long kMaxWaitSeconds = 60;
// The holder keys in at most this many characters; a longer entry fails.
constexpr std::size_t kPinBufferSize = 33;

struct Settings {
  std::string reader;
  std::chrono::milliseconds cardWait{kDefaultWaitSeconds * 1000};
};

std::string ReadSetting(const char* key) {
  char value[256];
  GetPrivateProfileStringA("YKT_CFG", key, "", value, sizeof value, "ICCOM.ini");
  return value;
}

// A wait that is not a whole number of seconds in range keeps the default.
std::chrono::milliseconds CardWait(const std::string& text) {
  if (text.empty()) return std::chrono::seconds(kDefaultWaitSeconds);
  char* end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || seconds < 0 || seconds > kMaxWaitSeconds) {
    AfxTrace("YKTPCSC: CardWait=%s is not 0 to %ld seconds; waiting %ld\n", text.c_str(), kMaxWaitSeconds,
             kDefaultWaitSeconds);
    return std::chrono::seconds(kDefaultWaitSeconds);
  }
  return std::chrono::seconds(seconds);
}

Settings ReadSettings() {
  Settings settings;
  settings.reader = ReadSetting("Reader");
  settings.cardWait = CardWait(ReadSetting("CardWait"));
  return settings;
}

// The read is all or nothing: the buffer gets the fields only from a
// record that passed every check.
int ReadCard(char* cardData90) {
  const Settings settings = ReadSettings();
  PcscCard card(settings.reader, settings.cardWait);
  yktpcsc::SelectOneCardApplication(card);
  const yktpcsc::Bytes file = yktpcsc::ReadRecordFile(card);
  yktpcsc::CardRecord record;
  const std::string reason = yktpcsc::ParseCardRecord(file.data(), file.size(), record);
  if (!reason.empty()) throw CardUnusable("card refused: " + reason);
  yktpcsc::FillCardData(record, cardData90);
  AfxTrace("YKTPCSC: card read on \"%s\"\n", card.ReaderName().c_str());
  return 1;
}

// Every byte is compared whatever the first difference, so that the time
// taken tells nothing of how much of the PIN was right.
bool SameSecret(const char* keyed, const char* expected) {
  const std::size_t keyedLength = std::strlen(keyed);
  const std::size_t expectedLength = std::strlen(expected);
  unsigned difference = keyedLength == expectedLength ? 0u : 1u;
  const std::size_t length = keyedLength > expectedLength ? keyedLength : expectedLength;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char a = i < keyedLength ? static_cast<unsigned char>(keyed[i]) : 0;
    const unsigned char b = i < expectedLength ? static_cast<unsigned char>(expected[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}

// The PIN is asked for only while a one-card is on the reader, and counts
// only if that same card is still there when it has been keyed in.
int CheckPin(const char* password, const char* prompt) {
  const Settings settings = ReadSettings();
  PcscCard card(settings.reader, std::chrono::milliseconds(0));
  yktpcsc::SelectOneCardApplication(card);
  char pin[kPinBufferSize];
  const bool keyed = telmar::KeyInPin(prompt ? prompt : "", pin, sizeof pin) == 1;
  const bool matches = keyed && SameSecret(pin, password ? password : "");
  explicit_bzero(pin, sizeof pin);
  if (!keyed) throw CardUnusable("no PIN was keyed in");
  if (!card.StillThere()) throw CardUnusable("the card was taken away during the PIN entry");
  if (!matches) AfxTrace("YKTPCSC: wrong PIN\n");
  return matches ? 1 : 0;
}

// Nothing may escape into the plug-in: a reason goes to the trace and the
// answer is 0.
template <typename Step>
int Guarded(const char* what, Step step) {
  try {
    return step();
  } catch (const std::exception& e) {
    AfxTrace("YKTPCSC: %s: %s\n", what, e.what());
  } catch (...) {
    AfxTrace("YKTPCSC: %s failed\n", what);
  }
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ReadCardExport(char* cardData90) {
  if (!cardData90) return 0;
  std::memset(cardData90, 0, yktpcsc::kCardDataSize);
  const int read = Guarded("card read", [cardData90] { return ReadCard(cardData90); });
  if (!read) std::memset(cardData90, 0, yktpcsc::kCardDataSize);
  return read;
}

extern "C" __attribute__((visibility("default"))) int CheckPwdExport(const char* password, const char* prompt) {
  return Guarded("PIN check", [password, prompt] { return CheckPin(password, prompt); });
}
