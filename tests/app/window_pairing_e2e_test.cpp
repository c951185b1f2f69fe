// The real program on the run's Xvfb, driven from the keyboard only: a display is picked from the
// picture picker, tv-sim is paired through the sheet by typing the number it shows, and tv-sim
// then decodes the picture.
#include "base/dnssd.h"
#include "base/manual_main_loop.h"
#include "pairing/pairing_browser.h"
#include "tests/e2e/probe_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

namespace quillon {
namespace {

using namespace std::chrono_literals;

constexpr const char* kXdotool = "/usr/bin/xdotool";

std::optional<std::string> shownNumber(const std::string& err) {
    static const std::regex line(R"(number (\d{4})\n)");
    std::smatch match;
    if (!std::regex_search(err, match, line)) return std::nullopt;
    return match[1].str();
}

class WindowPairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display in this test run";
        if (!getenv("QUILLON_TEST_AVAHI")) GTEST_SKIP() << "DNS-SD needs avahi-daemon in the test network namespace";
        if (access(kXdotool, X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
        setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }

    // Runs xdotool with `args`; its output, or nothing when it failed.
    std::optional<std::string> xdotool(const std::vector<std::string>& args) {
        const auto dir = home.path() / ("xdotool-" + std::to_string(calls++));
        std::filesystem::create_directories(dir);
        ProbeProcess run(kXdotool, args, dir);
        const auto result = run.wait(30s);
        if (result.exitCode != 0) return std::nullopt;
        return result.out;
    }

    // The window with exactly this title, or nothing.
    std::optional<std::string> window(const std::string& title) {
        auto found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
        if (!found || found->empty()) return std::nullopt;
        return found->substr(0, found->find('\n'));
    }

    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args{"key", "--delay", "50"};
        args.insert(args.end(), names.begin(), names.end());
        ASSERT_TRUE(xdotool(args));
    }

    std::string chosenPicture() {
        std::ifstream in(home.path() / "config" / "quillon" / "settings.json");
        const auto settings = nlohmann::json::parse(in, nullptr, false);
        if (!settings.is_object() || !settings.contains("quillonDevice")) return {};
        return settings["quillonDevice"].get<std::string>();
    }

    void writeSettings(const nlohmann::json& settings) {
        std::filesystem::create_directories(home.path() / "config" / "quillon");
        std::ofstream(home.path() / "config" / "quillon" / "settings.json") << settings.dump();
    }

    TempDir home;
    int calls = 0;
};

TEST_F(WindowPairingTest, PickADisplayAndPairTvSimFromTheKeyboard) {
    const std::string name = "Sim Lounge " + std::to_string(getpid());
    std::filesystem::create_directories(home.path() / "tv");
    ProbeProcess tv(QUILLON_TVSIM_PATH, {"--name", name, "--id", "TVSIM-WINDOW-" + std::to_string(getpid()),
                                         "--seconds", "10", "--pair-seconds", "120"},
                    home.path() / "tv");
    // tv-sim is browsable before the program starts, so the program lists it from the start.
    {
        ManualMainLoop loop;
        auto browser = std::make_shared<PairingBrowser>(loop, makeAvahiDnsSd());
        browser->start();
        const auto listed = [&] {
            loop.runPending();
            for (const auto& device : browser->devices()) {
                if (device.name == name) return true;
            }
            return false;
        };
        ASSERT_TRUE(eventually(listed, 30s)) << tv.errSoFar();
    }

    // A picture that is not there yet: the display is the user's own choice.
    writeSettings({{"quillonDevice", "screen:protools-video"}, {"quillonSound", "None"}});
    std::filesystem::create_directories(home.path() / "app");
    ProbeProcess app(QUILLON_PATH, {}, home.path() / "app");
    std::optional<std::string> main;
    ASSERT_TRUE(eventually([&] { return (main = window("Quillon 1.2.6")).has_value(); }, 60s)) << app.errSoFar();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *main}));

    // The picture picker has the focus first; arrows go down its list to a display.
    for (int i = 0; i < 12 && !chosenPicture().starts_with("share:display:"); ++i) {
        keys({"Down"});
        eventually([&] { return chosenPicture() != "screen:protools-video"; }, 2s);
    }
    ASSERT_TRUE(chosenPicture().starts_with("share:display:")) << chosenPicture();

    // Back from the picker past "Hide" to the nearby box's button (if it were missing, the
    // second step would land on the quality stepper, where Return does nothing).
    keys({"shift+Tab", "shift+Tab", "Return"});
    ASSERT_TRUE(eventually([&] { return window(name).has_value(); }, 30s)) << "no pairing sheet";
    std::optional<std::string> number;
    ASSERT_TRUE(eventually([&] { return (number = shownNumber(tv.errSoFar())).has_value(); }, 30s)) << tv.errSoFar();
    // The sheet takes the keyboard focus with its number field.
    keys({std::string(1, (*number)[0]), std::string(1, (*number)[1]), std::string(1, (*number)[2]),
          std::string(1, (*number)[3])});
    ASSERT_TRUE(eventually([&] { return tv.errSoFar().find("paired by number") != std::string::npos; }, 30s))
        << tv.errSoFar();

    const auto result = tv.wait(90s);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    SCOPED_TRACE(result.out);
    EXPECT_EQ(summary["pairedByNumber"], 1);
    EXPECT_GT(summary["video"]["pictures"].get<int>(), 0);
    EXPECT_EQ(summary["video"]["decodeErrors"], 0);
    EXPECT_FALSE(app.ended()) << app.errSoFar();
}

}  // namespace
}  // namespace quillon
