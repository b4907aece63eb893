/*
 * Reads the hotel one-card through the PC/SC service. PcscCard picks the reader, waits for a card
 * that answers and connects to it. Transmit sends a command through Exchange, resends it when the
 * card reports a wrong length and collects answers that come in parts. SelectOneCardApplication
 * runs before ReadRecordFile, because the read names its file by a short identifier, which ISO
 * 7816 resolves in the selected application. Every failure throws CardUnusable with a readable
 * reason. Handles owns the PC/SC context and the card handle and releases them even when the
 * constructor throws partway.
 */
#include "pcsc_card.h"

#include <PCSC/winscard.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "card_record.h"

namespace yktpcsc {
namespace {

constexpr std::uint16_t kStatusOk = 0x9000;
constexpr std::uint16_t kStatusEndOfFile = 0x6282;
// SW1 of "xx more bytes: ask with GET RESPONSE" and "wrong Le: xx is right".
constexpr std::uint8_t kSw1MoreData = 0x61;
constexpr std::uint8_t kSw1WrongLength = 0x6C;
// GET RESPONSEs and re-sends per command: a 256-byte answer in 16-byte parts
// takes 17; a card that asks for more is broken.
constexpr int kMostExchanges = 32;

std::string Describe(LONG result) { return pcsc_stringify_error(result); }

// Four upper-case hex digits, so 0x6A82 becomes "6A82".
std::string StatusText(std::uint16_t status) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", status);
  return text;
}

[[noreturn]] void Fail(const std::string& what, LONG result) { throw CardUnusable(what + ": " + Describe(result)); }

// Asks twice, first for the size of the name list and then for the names. A missing reader gives
// an empty list rather than an error, so ChooseReader can give its own message.
std::vector<std::string> ListReaders(SCARDCONTEXT context) {
  DWORD size = 0;
  LONG result = SCardListReaders(context, nullptr, nullptr, &size);
  if (result == SCARD_E_NO_READERS_AVAILABLE) return {};
  if (result != SCARD_S_SUCCESS) Fail("cannot list the readers", result);
  std::string names(size, '\0');
  result = SCardListReaders(context, nullptr, &names[0], &size);
  if (result == SCARD_E_NO_READERS_AVAILABLE) return {};
  if (result != SCARD_S_SUCCESS) Fail("cannot list the readers", result);
  std::vector<std::string> readers;
  // The names are separated by NULs and the list ends with an empty name, which stops the loop.
  for (const char* name = names.c_str(); *name; name += std::strlen(name) + 1) readers.emplace_back(name);
  return readers;
}

// The configured reader by its full name, or by the start of it when that
// names one reader only (PC/SC adds slot numbers to the model's name).
std::string ChooseReader(const std::vector<std::string>& readers, const std::string& wanted) {
  if (readers.empty()) throw CardUnusable("no card reader is connected");
  if (wanted.empty()) {
    if (readers.size() == 1) return readers.front();
    throw CardUnusable(std::to_string(readers.size()) + " readers are connected; name one as Reader in ICCOM.ini");
  }
  std::vector<std::string> matches;
  for (const std::string& reader : readers) {
    // An exact name wins at once, even when it also begins other names.
    if (reader == wanted) return reader;
    if (reader.compare(0, wanted.size(), wanted) == 0) matches.push_back(reader);
  }
  // With "Model X" wanted and "Model X 00 00" and "Model X 01 00" connected, there are two
  // matches, so the name is ambiguous.
  if (matches.size() == 1) return matches.front();
  throw CardUnusable("reader \"" + wanted + "\" is " + (matches.empty() ? "not connected" : "ambiguous"));
}

[[noreturn]] void NoCardWithin(std::chrono::milliseconds wait) {
  throw CardUnusable("no card presented within " + std::to_string(wait.count()) + " ms");
}

// Waits for a card that answers to be on the reader: first asks for the
// reader's state as it is, then for changes until the deadline.
void AwaitCard(SCARDCONTEXT context, const std::string& reader, std::chrono::milliseconds wait) {
  // The first call uses SCARD_STATE_UNAWARE and a timeout of 0, so it returns the reader's present
  // state at once instead of waiting for a change.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  SCARD_READERSTATE state{};
  state.szReader = reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  DWORD timeout = 0;
  for (;;) {
    const LONG result = SCardGetStatusChange(context, timeout, &state, 1);
    if (result == SCARD_E_TIMEOUT) NoCardWithin(wait);
    if (result != SCARD_S_SUCCESS) Fail("cannot watch reader \"" + reader + "\"", result);
    const DWORD seen = state.dwEventState;
    if (seen & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE))
      throw CardUnusable("reader \"" + reader + "\" went away");
    // A mute card does not answer, so it counts as no card and the wait goes on.
    if ((seen & SCARD_STATE_PRESENT) && !(seen & SCARD_STATE_MUTE)) return;
    // Rounding up keeps a remainder such as 0.4 ms from reading as 0 and failing the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) NoCardWithin(wait);
    timeout = static_cast<DWORD>(left.count());
    // Handing back what was seen, without the changed flag, makes the next call block until the
    // state really differs.
    state.dwCurrentState = seen & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
  }
}

// Needs at least two bytes, which Exchange guarantees: an answer ending 90 00 gives 0x9000 and is
// cut to its data.
std::uint16_t SplitStatus(Bytes& response) {
  const std::uint16_t status = static_cast<std::uint16_t>(response[response.size() - 2] << 8 | response.back());
  response.resize(response.size() - 2);
  return status;
}

// The command with Le set to `length`: the header and the data it carries
// kept whole, its own Le replaced or, when it had none, one appended. Short
// APDUs: in a command longer than five bytes the fifth is Lc.
Bytes WithExpectedLength(const Bytes& command, std::uint8_t length) {
  // A 15-byte SELECT with Lc 10 keeps all 15 bytes, while a 5-byte command keeps 4 bytes, because
  // its fifth byte was Le. For example, a READ BINARY answered 6C 40 is resent as its first four
  // bytes and 0x40. The min guards against an Lc larger than the command.
  const std::size_t headerAndData = command.size() <= 5 ? 4 : std::min<std::size_t>(5 + command[4], command.size());
  Bytes resent(command.begin(), command.begin() + headerAndData);
  resent.push_back(length);
  return resent;
}

}  // namespace

// The flags record which handles were obtained, so that the destructor releases only those, the
// card before the context.
struct PcscCard::Handles {
  SCARDCONTEXT context = 0;
  bool haveContext = false;
  SCARDHANDLE card = 0;
  bool haveCard = false;
  DWORD protocol = 0;

  ~Handles() {
    if (haveCard) SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (haveContext) SCardReleaseContext(context);
  }
};

PcscCard::PcscCard(const std::string& reader, std::chrono::milliseconds wait) : m_handles(std::make_unique<Handles>()) {
  Handles& h = *m_handles;
  LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &h.context);
  if (result != SCARD_S_SUCCESS) Fail("no PC/SC service (is pcscd running?)", result);
  h.haveContext = true;
  m_readerName = ChooseReader(ListReaders(h.context), reader);
  AwaitCard(h.context, m_readerName, wait);
  result = SCardConnect(h.context, m_readerName.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                        &h.card, &h.protocol);
  // Another program holds the reader, and SCARD_SHARE_SHARED cannot join it.
  if (result == SCARD_E_SHARING_VIOLATION) throw CardUnusable("reader \"" + m_readerName + "\" is busy");
  if (result != SCARD_S_SUCCESS) Fail("cannot connect to the card", result);
  h.haveCard = true;
}

PcscCard::~PcscCard() = default;

Bytes PcscCard::Exchange(const Bytes& command) {
  // 256 data bytes and the two status bytes, the most a short APDU answer carries.
  Bytes response(258);
  DWORD size = static_cast<DWORD>(response.size());
  const SCARD_IO_REQUEST* pci = m_handles->protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
  const LONG result = SCardTransmit(m_handles->card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                    response.data(), &size);
  if (result != SCARD_S_SUCCESS) Fail("the card did not answer", result);
  // Without two bytes there is no status word for SplitStatus to take.
  if (size < 2) throw CardUnusable("the card gave a short answer");
  response.resize(size);
  return response;
}

// A wrong-length answer keeps no data and only resends. A 61xx answer keeps its part and asks for
// the rest. The data of all parts is joined, and `status` is the status of the last exchange.
Bytes PcscCard::Transmit(const Bytes& command, std::uint16_t& status) {
  Bytes sent = command;
  Bytes data;
  for (int exchange = 0; exchange < kMostExchanges; ++exchange) {
    Bytes response = Exchange(sent);
    status = SplitStatus(response);
    const std::uint8_t sw1 = static_cast<std::uint8_t>(status >> 8);
    const std::uint8_t sw2 = static_cast<std::uint8_t>(status);
    if (sw1 == kSw1WrongLength) {
      sent = WithExpectedLength(sent, sw2);
      continue;
    }
    data.insert(data.end(), response.begin(), response.end());
    // Any other status, an error included, ends the loop, and the caller judges `status`.
    if (sw1 != kSw1MoreData) return data;
    // The class byte is taken from the first command, and Le is SW2, the count the card announced.
    sent = {command[0], 0xC0, 0x00, 0x00, sw2};  // GET RESPONSE
  }
  throw CardUnusable("the card keeps asking for more exchanges");
}

bool PcscCard::StillThere() {
  char name[MAX_READERNAME];
  BYTE atr[MAX_ATR_SIZE];
  DWORD nameSize = sizeof name;
  DWORD atrSize = sizeof atr;
  DWORD state = 0;
  DWORD protocol = 0;
  const LONG result = SCardStatus(m_handles->card, name, &nameSize, &state, &protocol, atr, &atrSize);
  // Any failure, such as the card having been taken away, counts as gone.
  return result == SCARD_S_SUCCESS && (state & SCARD_PRESENT);
}

void SelectOneCardApplication(PcscCard& card) {
  // SELECT by name: P1 0x04, and Lc is the 10 bytes of the application identifier, with no Le.
  Bytes select = {0x00, 0xA4, 0x04, 0x00, static_cast<std::uint8_t>(sizeof kApplicationId)};
  select.insert(select.end(), std::begin(kApplicationId), std::end(kApplicationId));
  std::uint16_t status = 0;
  card.Transmit(select, status);
  if (status != kStatusOk) throw CardUnusable("not a hotel one-card: SELECT answered " + StatusText(status));
}

Bytes ReadRecordFile(PcscCard& card) {
  // A P1 with its high bit set carries the short file identifier in its low bits, P2 0 reads from
  // offset 0, and Le asks for the whole 64-byte file.
  const Bytes read = {0x00, 0xB0, static_cast<std::uint8_t>(0x80 | kRecordFileId), 0x00,
                      static_cast<std::uint8_t>(kRecordFileSize)};
  std::uint16_t status = 0;
  Bytes data = card.Transmit(read, status);
  // 6282 means the file ended before 64 bytes; the shorter data is still returned, and
  // ParseCardRecord judges it.
  if (status != kStatusOk && status != kStatusEndOfFile)
    throw CardUnusable("the card record cannot be read: READ BINARY answered " + StatusText(status));
  return data;
}

}  // namespace yktpcsc
