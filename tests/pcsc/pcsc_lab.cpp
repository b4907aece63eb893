/*
 * Sets up a private PC/SC stack for the tests. The constructor refuses to run without root or
 * while another pcscd answers, writes a reader configuration into a fresh temporary directory and
 * starts pcscd in a new network namespace. Insert then starts the card emulator inside that same
 * namespace, entered through the daemon's pid, so the virtual reader's port is reachable only
 * there. Each step that changes the reader polls pcscd until it reports the expected state, and
 * throws after kSettleTime. The card's bytes and an exchange log live in the lab directory; the
 * destructor drops any exclusive hold, stops the emulator and then the daemon, and deletes the
 * directory.
 */
#include "pcsc_lab.h"

#include <PCSC/winscard.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "text_file.h"

namespace pcsc_test {
namespace {

// vpcd's card port: the package's own default, free in the lab's namespace.
constexpr const char* kCardPort = "35963";
// The upper bound for each wait on pcscd; AwaitOrThrow polls every 50 ms until it is reached.
constexpr auto kSettleTime = std::chrono::seconds(15);

std::string MakeLabDir() {
  std::string pattern = testing::TempDir() + "pcsclab" + "XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in the buffer itself, so the edited pattern is the new
  // directory's path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void WriteReaderConfig(const std::string& dir, PcscLab::Readers readers) {
  std::filesystem::create_directories(dir + "/reader.conf.d");
  // With Readers::None the directory still exists but is empty, so pcscd starts with no reader.
  if (readers == PcscLab::Readers::None) return;
  // Both DEVICENAME and CHANNELID carry kCardPort, the port that the emulator started by Insert is
  // given.
  test_support::WriteWhole(dir + "/reader.conf.d/vpcd",
                           "FRIENDLYNAME \"Virtual PCD\"\n"
                           "DEVICENAME /dev/null:" +
                               std::string(kCardPort) +
                               "\n"
                               "LIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n"
                               "CHANNELID " +
                               kCardPort + "\n");
}

// The reader's state as pcscd tells it, or 0 when pcscd cannot be asked.
DWORD ReaderState() {
  // A zero timeout with SCARD_STATE_UNAWARE returns the current state at once. Any failure, such
  // as no daemon or an unknown reader, yields 0, which has neither the PRESENT nor the EMPTY bit
  // set, so a wait keeps polling.
  SCARDCONTEXT context;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 0;
  SCARD_READERSTATE state{};
  state.szReader = PcscLab::kReader;
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  const LONG result = SCardGetStatusChange(context, 0, &state, 1);
  SCardReleaseContext(context);
  return result == SCARD_S_SUCCESS ? state.dwEventState : 0;
}

// Establishing a context succeeds only when a pcscd answers on the machine-wide socket. The
// constructor uses this both to refuse a second daemon and to wait for its own.
bool DaemonAnswers() {
  SCARDCONTEXT context;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
  SCardReleaseContext(context);
  return true;
}

template <typename Condition>
void AwaitOrThrow(Condition condition, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + kSettleTime;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("timed out waiting for " + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void Stop(e2e::Process& process) {
  // A pid of zero or less means never started or already stopped, so Stop may be called
  // repeatedly, as the destructor does after Pull or StopDaemon.
  if (process.pid <= 0) return;
  kill(process.pid, SIGTERM);
  e2e::FinishCommand(process, nullptr, nullptr);
  process.pid = -1;
}

std::string CardScript() { return std::string(TELMAR_SOURCE_DIR) + "/tests/pcsc/virtual_card.py"; }

}  // namespace

struct PcscLab::ExclusiveHold {
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  ~ExclusiveHold() {
    // The card handle is disconnected before the context that owns it is released.
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
  }
};

PcscLab::PcscLab(Readers readers) : m_dir(MakeLabDir()) {
  if (geteuid() != 0) throw std::runtime_error("the PC/SC tests start pcscd and must run as root");
  if (DaemonAnswers()) throw std::runtime_error("another pcscd is running; stop it for the PC/SC tests");
  WriteReaderConfig(m_dir, readers);
  // unshare -n gives pcscd a network namespace of its own, in which lo must be brought up before
  // anything can connect. The config directory reaches sh as $0, and exec makes the recorded pid
  // pcscd's own, which Insert needs for nsenter -t.
  m_daemon = e2e::StartCommand(
      {"unshare", "-n", "sh", "-c", "ip link set lo up && exec pcscd -f -c \"$0\"", m_dir + "/reader.conf.d"}, {});
  AwaitOrThrow(DaemonAnswers, "pcscd to answer");
  // For a virtual reader, waiting for EMPTY also means waiting until pcscd knows the reader, since
  // an unknown reader reads as 0.
  if (readers == Readers::Virtual) AwaitReader(false);
}

PcscLab::~PcscLab() {
  // The exclusive hold is released while pcscd still runs, and the emulator is stopped before the
  // daemon.
  m_hold.reset();
  Stop(m_card);
  Stop(m_daemon);
  std::filesystem::remove_all(m_dir);
}

void PcscLab::WriteCardFile(const std::vector<std::uint8_t>& bytes) const {
  // The emulator reads this file as its card, so it must be written before Insert; the card's own
  // writes land in the same file.
  test_support::WriteWhole(m_dir + "/card", std::string(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> PcscLab::ReadCardFile() const {
  const std::string bytes = test_support::ReadWhole(m_dir + "/card");
  return {bytes.begin(), bytes.end()};
}

void PcscLab::Insert(const std::vector<std::string>& options) {
  // Any running emulator is stopped first, so only one card is connected to the reader.
  Stop(m_card);
  std::vector<std::string> argv = {"nsenter",
                                   "-t",
                                   std::to_string(m_daemon.pid),
                                   "-n",
                                   "/usr/bin/python3",
                                   CardScript(),
                                   "--port",
                                   kCardPort,
                                   "--file",
                                   m_dir + "/card",
                                   "--log",
                                   ExchangeLog()};
  argv.insert(argv.end(), options.begin(), options.end());
  m_card = e2e::StartCommand(argv, {});
  AwaitReader(true);
}

std::vector<std::string> PcscLab::Exchanges() const {
  // The log is read again on each call; a log that does not exist yet gives an empty list.
  std::ifstream log(ExchangeLog());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

void PcscLab::Pull() {
  Stop(m_card);
  AwaitReader(false);
}

void PcscLab::HoldCardExclusively() {
  auto hold = std::make_unique<ExclusiveHold>();
  DWORD protocol = 0;
  // If either call fails, the half-filled hold is destroyed by its unique_ptr and releases what it
  // has.
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &hold->context) != SCARD_S_SUCCESS ||
      SCardConnect(hold->context, kReader, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &hold->card,
                   &protocol) != SCARD_S_SUCCESS)
    throw std::runtime_error("cannot hold the card");
  m_hold = std::move(hold);
}

void PcscLab::StopDaemon() {
  // Stops in the same order as the destructor but keeps the directory, so the card file stays
  // readable.
  m_hold.reset();
  Stop(m_card);
  Stop(m_daemon);
}

std::string PcscLab::ExchangeLog() const { return m_dir + "/exchanges"; }

void PcscLab::AwaitReader(bool cardPresent) const {
  AwaitOrThrow(
      [cardPresent] {
        const DWORD state = ReaderState();
        return cardPresent ? (state & SCARD_STATE_PRESENT) != 0 : (state & SCARD_STATE_EMPTY) != 0;
      },
      cardPresent ? "the card on the reader" : "the reader to be empty");
}

// Layout: tag 0x70, the fields' length, then the fields 0x80 (one byte 01), 0x81 kind, 0x82 agent
// and 0x83 number, each as tag, length, bytes; the record is zero-padded to 64. For kind "0", a
// six-letter agent and "2001": 3+3+8+6 = 20 bytes of fields, so 22 bytes before the zeros. Lengths
// are single bytes, and resize cuts any record longer than 64.
std::vector<std::uint8_t> CardRecord(const std::string& kind, const std::string& agent, const std::string& number) {
  std::vector<std::uint8_t> fields;
  const auto add = [&fields](std::uint8_t tag, const std::string& value) {
    fields.push_back(tag);
    fields.push_back(static_cast<std::uint8_t>(value.size()));
    fields.insert(fields.end(), value.begin(), value.end());
  };
  add(0x80, std::string(1, '\x01'));
  add(0x81, kind);
  add(0x82, agent);
  add(0x83, number);
  std::vector<std::uint8_t> record;
  record.push_back(0x70);
  record.push_back(static_cast<std::uint8_t>(fields.size()));
  record.insert(record.end(), fields.begin(), fields.end());
  record.resize(64, 0);
  return record;
}

void UsePcscDriver(const std::string& site, const std::string& reader, int cardWaitSeconds) {
  // Overwrites the whole ICCOM.ini.
  test_support::WriteWhole(site + "/ICCOM.ini", "[YKT_CFG]\nDrive1=YKTPCSC.dll\nReader=" + reader +
                                                    "\nCardWait=" + std::to_string(cardWaitSeconds) + "\n");
}

int OpenDescriptors() {
  int count = 0;
  // The count includes the descriptor that the directory iteration itself holds open, so it is
  // meaningful only as a comparison between two counts.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace pcsc_test
