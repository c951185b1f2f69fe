#include "sources/windows.h"
#include "sources/x11/x11_windows.h"
#include "tests/e2e/probe_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

namespace quillon {
namespace {

using namespace std::chrono_literals;

// The real program on the test run's X server and session bus, in a home of its own.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display in this test run";
        setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        // Qt's own allocations at exit are not ours to judge.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        x11 = makeX11ScreenCaptureService();
    }

    ProbeProcess launch(const char* name) {
        std::filesystem::create_directories(home.path() / name);
        return ProbeProcess(QUILLON_PATH, {}, home.path() / name);
    }

    std::vector<WindowInfo> quillonWindows() {
        std::vector<WindowInfo> found;
        for (const auto& window : x11->shareableContent(false).windows) {
            if (window.title == "Quillon 1.2.6") found.push_back(window);
        }
        return found;
    }

    TempDir home;
    std::shared_ptr<ScreenCaptureService> x11;
};

TEST_F(ProgramTest, OneWindowWithTheDesktopEntrysClassAndASecondLaunchGivesWay) {
    ProbeProcess first = launch("first");
    ASSERT_TRUE(eventually([&] { return quillonWindows().size() == 1; }, 60s)) << first.errSoFar();
    const WindowInfo window = quillonWindows().front();
    EXPECT_EQ(window.applicationName, "Quillon");  // StartupWMClass in the desktop entry
    EXPECT_GE(window.frame.width, 560);
    EXPECT_GE(window.frame.height, 520);

    ProbeProcess second = launch("second");
    const auto result = second.wait(60s);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(first.ended());
    EXPECT_EQ(quillonWindows().size(), 1u);
}

}  // namespace
}  // namespace quillon
