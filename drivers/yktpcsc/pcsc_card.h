// The card on a PC/SC reader, reached through pcscd. Kept apart from the
// driver's entry points because PC/SC's types share names with the
// platform's (DWORD, LONG) and differ in size.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace yktpcsc {

// Why no card could be used; the text goes to the trace.
struct CardUnusable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<std::uint8_t>;

class PcscCard {
 public:
  // Connects to the card on `reader` (empty: the only reader there is),
  // waiting up to `wait` for one to be presented. Throws CardUnusable.
  PcscCard(const std::string& reader, std::chrono::milliseconds wait);
  // Releases the card and the context: nothing stays behind when the driver
  // is unloaded.
  ~PcscCard();
  PcscCard(const PcscCard&) = delete;
  PcscCard& operator=(const PcscCard&) = delete;

  const std::string& ReaderName() const { return m_readerName; }
  // Sends a command APDU; returns the response data and sets `status` to
  // SW1SW2. Follows 61xx with GET RESPONSE until the card has no more,
  // joining the parts, and after 6Cxx sends the command again with Le set to
  // xx and its data unchanged, as T=0 cards answer. Throws CardUnusable when
  // the card is gone.
  Bytes Transmit(const Bytes& command, std::uint16_t& status);
  // False when the card was pulled or reset since the connection was made.
  bool StillThere();

 private:
  // One command, one response with its status word.
  Bytes Exchange(const Bytes& command);

  struct Handles;
  std::unique_ptr<Handles> m_handles;
  std::string m_readerName;
};

// ISO 7816-4 on the hotel one-card application. Each throws CardUnusable
// with the card's status word in the reason.
void SelectOneCardApplication(PcscCard& card);
Bytes ReadRecordFile(PcscCard& card);

}  // namespace yktpcsc
