// zorhost with the desktop interface: the plug-in's dialog on an
// application that the interface makes for itself, answered through the X
// server as an operator would, and what each answer makes of ReadCard.
#include <gtest/gtest.h>

#include <string>

#include "station.h"

namespace {

struct HostAnswer {
  const char* name;
  const char* key;  // xdotool's name of the key; none: no display at all
  int result;
  const char* answer;  // as logged
};
void PrintTo(const HostAnswer& answer, std::ostream* out) { *out << answer.name; }

class ZorhostDesktop : public ::testing::TestWithParam<HostAnswer> {};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Waits for the window with this title to be shown, focuses it and runs
// these xdotool commands on it (e.g. {"key", "Return"}).
void TypeInto(const std::string& title, const std::vector<std::string>& typing) {
  std::string windows;
  ASSERT_EQ(e2e::RunCommand({"xdotool", "search", "--sync", "--onlyvisible", "--name", title}, {}, &windows, nullptr),
            0);
  std::vector<std::string> command = {"xdotool", "windowfocus", "--sync", FirstLine(windows)};
  command.insert(command.end(), typing.begin(), typing.end());
  ASSERT_EQ(e2e::RunCommand(command, {}, nullptr, nullptr), 0);
}

std::vector<std::string> ReadCard(const e2e::Station& station, const std::string& log) {
  return {e2e::BuildPath("bin/zorhost"),
          "--site",
          station.Site(),
          "--ui",
          "desktop",
          "--ui-log",
          log,
          "--set",
          "STATION_ID=1",
          "readcard"};
}

TEST_P(ZorhostDesktop, TheDialogsAnswerIsTheReadCardResult) {
  const e2e::Station station;
  const std::string log = station.Site() + "/ui.jsonl";
  std::map<std::string, std::string> env = {{"YKT_CARD", "0:TELMAR:2001"}, {"YKT_PIN", "4444"}};
  if (!GetParam().key) env["DISPLAY"] = "";
  e2e::Process host = e2e::StartCommand(ReadCard(station, log), env);
  if (GetParam().key) TypeInto(u8"应收帐户信息浏览", {"key", GetParam().key});
  std::string out, err;
  EXPECT_EQ(e2e::FinishCommand(host, &out, &err), GetParam().result == 1 ? 0 : 1) << err;
  EXPECT_NE(out.find("readcard: " + std::to_string(GetParam().result) + "\n"), std::string::npos) << out;
  const std::vector<e2e::Json> shown = e2e::ReadJsonLines(log);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], u8"应收帐户信息浏览");
  EXPECT_EQ(shown[0]["answer"], GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Answers, ZorhostDesktop,
                         ::testing::Values(HostAnswer{"Enter", "Return", 1, "ok"},
                                           HostAnswer{"Esc", "Escape", 0, "cancel"},
                                           HostAnswer{"NoDisplay", nullptr, 0, "none"}),
                         [](const ::testing::TestParamInfo<HostAnswer>& info) { return std::string(info.param.name); });

// Without YKT_PIN and without a terminal (a session of its own), the
// simulated reader asks for the PIN through the desktop interface, as a
// real reader's driver does: in the interface's PIN window, named after the
// program.
TEST(ZorhostDesktopPin, IsKeyedInTheInterfacesPinWindow) {
  const e2e::Station station;
  const std::string log = station.Site() + "/ui.jsonl";
  std::vector<std::string> command = ReadCard(station, log);
  command.insert(command.begin(), {"setsid", "--wait"});
  e2e::Process host = e2e::StartCommand(command, {{"YKT_CARD", "0:TELMAR:2001"}});
  TypeInto("^zorhost$", {"key", "4", "4", "4", "4", "Return"});
  TypeInto(u8"应收帐户信息浏览", {"key", "Return"});
  std::string out, err;
  EXPECT_EQ(e2e::FinishCommand(host, &out, &err), 0) << err;
  EXPECT_NE(out.find("readcard: 1\n"), std::string::npos) << out;
  const std::vector<e2e::Json> shown = e2e::ReadJsonLines(log);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0]["answer"], "given") << shown[0].dump();
  EXPECT_TRUE(shown[0].contains("pin")) << shown[0].dump();
}

}  // namespace
