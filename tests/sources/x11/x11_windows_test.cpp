// The X11 window and display listing against the test run's X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/app_error.h"
#include "sources/windows.h"
#include "sources/x11/x11_windows.h"
#include "tests/support/fixture_window.h"

namespace quillon {
namespace {

// Returns a pointer into content.windows, valid only while content lives. nullptr means the window
// was not listed, which the tests use to show a window was left out.
const WindowInfo* find(const ShareableContent& content, uint32_t number) {
    for (const WindowInfo& window : content.windows) {
        if (window.number == number) return &window;
    }
    return nullptr;
}

class X11Windows : public testing::Test {
protected:
    void SetUp() override { QUILLON_REQUIRE_X_SERVER(); }
    // A fresh service for each test, on the default X server.
    std::shared_ptr<ScreenCaptureService> service = makeX11ScreenCaptureService();
};

TEST_F(X11Windows, ListsTitleClassFrameAndProcess) {
    FixtureWindow window({"--title", "Video — Take 3", "--class", "protools,Pro Tools", "--size",
                          "800x450", "--position", "40,60", "--pid", "31337"});
    // false asks for all windows, so this one is found whether or not it is on screen.
    const auto content = service->shareableContent(false);
    const WindowInfo* info = find(content, window.number());
    ASSERT_NE(info, nullptr);
    // The class's first part becomes applicationID and its second applicationName. The title,
    // frame at --position and --size, on-screen flag, layer 0, window number and --pid are all
    // listed as given.
    EXPECT_EQ(*info, (WindowInfo{"Pro Tools", "protools", "Video — Take 3", {40, 60, 800, 450},
                                 true, 0, window.number(), 31337}));
}

TEST_F(X11Windows, OddPropertiesAreListedByTheRules) {
    FixtureWindow noClass({"--title", "Nameless"});
    FixtureWindow untitled({"--class", "a,App"});
    FixtureWindow invalid({"--invalid-title", "--class", "b,Bad"});
    FixtureWindow empty({"--title", "", "--class", "c,Empty", "--size", "1x1"});
    const auto content = service->shareableContent(false);

    const WindowInfo* info = find(content, noClass.number());
    ASSERT_NE(info, nullptr);
    // No class, no application, whatever its process is called.
    EXPECT_EQ(info->applicationName, "");
    EXPECT_EQ(info->applicationID, "");
    info = find(content, untitled.number());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, "");
    info = find(content, invalid.number());
    ASSERT_NE(info, nullptr);
    // A title that is not valid UTF-8 is still listed, with U+FFFD in place of the bad bytes.
    EXPECT_EQ(info->title, "Bad \uFFFD( title \uFFFD");
    info = find(content, empty.number());
    ASSERT_NE(info, nullptr);
    // A 1 x 1 window with an empty title is listed with its real width.
    EXPECT_EQ(info->frame.width, 1);
}

TEST_F(X11Windows, HiddenUnmappedDocksAndDesktops) {
    FixtureWindow unmapped({"--title", "Minimised", "--unmapped"});
    FixtureWindow hidden({"--title", "Hidden", "--hidden"});
    FixtureWindow dock({"--title", "Panel", "--type", "dock"});
    FixtureWindow desktop({"--title", "Desktop", "--type", "desktop"});
    // The full listing keeps unmapped and hidden windows, marked not on screen. It gives docks a
    // non-zero layer and leaves desktop-type windows out.
    const auto all = service->shareableContent(false);
    ASSERT_NE(find(all, unmapped.number()), nullptr);
    EXPECT_FALSE(find(all, unmapped.number())->onScreen);
    ASSERT_NE(find(all, hidden.number()), nullptr);
    EXPECT_FALSE(find(all, hidden.number())->onScreen);
    ASSERT_NE(find(all, dock.number()), nullptr);
    EXPECT_NE(find(all, dock.number())->layer, 0);
    EXPECT_EQ(find(all, desktop.number()), nullptr);

    // The on-screen listing drops the unmapped and hidden windows but keeps the dock.
    const auto visible = service->shareableContent(true);
    EXPECT_EQ(find(visible, unmapped.number()), nullptr);
    EXPECT_EQ(find(visible, hidden.number()), nullptr);
    EXPECT_NE(find(visible, dock.number()), nullptr);
}

TEST_F(X11Windows, DisplaysCoverTheScreenAndOwnProcessIsKnown) {
    const auto content = service->shareableContent(true);
    ASSERT_FALSE(content.displays.empty());
    EXPECT_GT(content.displays[0].frame.width, 0);
    EXPECT_GT(content.displays[0].frame.height, 0);
    // The service reports this test process's own id.
    EXPECT_EQ(service->ownProcessID(), int32_t(::getpid()));
}

TEST(X11WindowsUnreachable, AServerThatIsNotThereIsAFailureInPlainWords) {
    // A display with no server behind it: listing must throw AppError with a sentence naming that
    // display.
    auto service = makeX11ScreenCaptureService(":4093");
    try {
        service->shareableContent(false);
        FAIL() << "listing succeeded without a server";
    } catch (const AppError& error) {
        EXPECT_EQ(error.description, "the X server :4093 can't be reached");
    }
}

}  // namespace
}  // namespace quillon
