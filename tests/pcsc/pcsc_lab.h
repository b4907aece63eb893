// A PC/SC stack of the test's own, no hardware: pcscd with vsmartcard's
// virtual reader, in a network namespace of its own so that the reader's
// card port is reachable from nowhere else, and a card emulator
// (virtual_card.py) that carries the one-card application.
//
// pcscd has one socket per machine (/run/pcscd), so the tests that use a
// lab run one at a time (RESOURCE_LOCK pcscd) and as root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "station.h"

namespace pcsc_test {

class PcscLab {
 public:
  enum class Readers { Virtual, None };
  static constexpr const char* kReader = "Virtual PCD 00 00";

  explicit PcscLab(Readers readers = Readers::Virtual);
  ~PcscLab();
  PcscLab(const PcscLab&) = delete;
  PcscLab& operator=(const PcscLab&) = delete;

  // The bytes of the card's file (64; blank: zeros) as the next card
  // inserted holds them; what a card writes stays here.
  void WriteCardFile(const std::vector<std::uint8_t>& bytes) const;
  std::vector<std::uint8_t> ReadCardFile() const;
  // Puts the card on the reader and waits until pcscd sees it.
  // virtual_card.py's options: --no-application, --leave-after-reads N,
  // --answer-in-parts, --exact-le.
  void Insert(const std::vector<std::string>& options = {});
  // What the cards inserted in this lab were sent and answered, one
  // "COMMAND -> RESPONSE" in hex per exchange.
  std::vector<std::string> Exchanges() const;
  // Takes it away and waits until pcscd sees the reader empty.
  void Pull();
  // Another program connects to the card alone, until the lab ends.
  void HoldCardExclusively();
  void StopDaemon();

 private:
  void AwaitReader(bool cardPresent) const;
  std::string ExchangeLog() const;

  struct ExclusiveHold;
  std::string m_dir;
  e2e::Process m_daemon;
  e2e::Process m_card;
  std::unique_ptr<ExclusiveHold> m_hold;
};

// A card record as the site tool writes it: kind, agent and number fields.
std::vector<std::uint8_t> CardRecord(const std::string& kind, const std::string& agent, const std::string& number);

// The site's ICCOM.ini set for the PC/SC driver on the lab's reader.
void UsePcscDriver(const std::string& site, const std::string& reader = PcscLab::kReader, int cardWaitSeconds = 2);

// Open descriptors of this process: a PC/SC context left open keeps one.
int OpenDescriptors();

}  // namespace pcsc_test
