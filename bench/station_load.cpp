// station_load: one till of a load test. It loads the plug-in once and pays
// with the card on the simulated reader (YKT_CARD, YKT_PIN) again and again
// from START until START + SECONDS, then prints one line of JSON: how many
// payments it made and each one's time in microseconds. Every till of a run
// is given the same START, so that they pay at the same time.
//
//   station_load SITE START_EPOCH_MS SECONDS
//
// A payment is ReadCard and Post, as at the till (no cancellation), of
// 0.01: a card with room for many payments pays the whole run.
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "plugin_payments.h"
#include "telmar/site.h"
#include "telmar/ui.h"

namespace {

using SystemClock = std::chrono::system_clock;
using Clock = std::chrono::steady_clock;

// The operator confirms every account dialog.
class ConfirmingOperator : public telmar::UserInterface {
 public:
  int ShowMessageBox(const telmar::MessageBoxRequest&) override { return IDOK; }
  int RunModalDialog(const telmar::DialogView&) override { return IDOK; }
};

void WaitUntil(long long epochMs) {
  std::this_thread::sleep_until(SystemClock::time_point(std::chrono::milliseconds(epochMs)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: station_load SITE START_EPOCH_MS SECONDS\n";
    return 2;
  }
  try {
    telmar::SetSiteDirectory(argv[1]);
    telmar::SetUserInterface(std::make_unique<ConfirmingOperator>());
    PluginPayments plugin(PluginBesideProgram());
    std::vector<long> micros;
    micros.reserve(100000);
    WaitUntil(std::stoll(argv[2]));
    const auto end = Clock::now() + std::chrono::seconds(std::stol(argv[3]));
    while (Clock::now() < end) {
      const auto start = Clock::now();
      plugin.Pay("0.01", false);
      micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    }
    std::cout << nlohmann::json{{"payments", micros.size()}, {"micros", micros}}.dump() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "station_load: " << e.what() << std::endl;
    return 1;
  }
}
