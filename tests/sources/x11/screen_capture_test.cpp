// The Pro Tools window capture and screen sharing against the test run's X server, with the
// fixture program's windows.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "base/manual_main_loop.h"
#include "capture_probe.h"
#include "sources/x11/screen_share_capture.h"
#include "sources/x11/screen_window_capture.h"
#include "sources/x11/x11_windows.h"
#include "tests/support/fixture_window.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

// Fixture for every capture test. Each source made through proTools() or share() is attached to
// the one sink, so tests read delivered pictures from sink rather than from the source. loop moves
// only when a test calls advance, so timed retries happen exactly when a test asks for them.
class ScreenCapture : public testing::Test {
protected:
    // Each test needs the test run's X server, so every one is gated on it before any window or
    // source is made.
    void SetUp() override { QUILLON_REQUIRE_X_SERVER(); }

    // The source is attached to sink before it is returned, so its first picture cannot be missed.
    // The caller still has to start() it and should stop() it before the test ends.
    std::shared_ptr<ScreenWindowCapture> proTools() {
        auto source = ScreenWindowCapture::make(loop, service);
        sink.attach(*source);
        return source;
    }
    std::shared_ptr<ScreenShareCapture> share(const std::string& id, const std::string& name) {
        auto source = ScreenShareCapture::make(id, name, loop, service);
        sink.attach(*source);
        return source;
    }
    // Status is read repeatedly through eventually, so a test can wait out the source's window
    // search instead of reading the status once, too early.
    bool statusBecomes(const VideoFrameSource& source, const std::string& expected) {
        return eventually([&] { return source.status() == expected; });
    }

    // Only tests advance this loop (see advance(2.0) and advance(4.0) below), which makes retry
    // timing deterministic.
    ManualMainLoop loop;
    std::shared_ptr<ScreenCaptureService> service = makeX11ScreenCaptureService();
    PictureSink sink;
};

// One search scenario. The fixture windows are opened in listed order. A non-empty status selects
// the sentence check; an empty one selects the colour check at the picture's centre.
struct SearchCase {
    const char* what;
    std::vector<std::vector<std::string>> windows;
    std::string status;  // the sentence, when no picture is expected
    Yuv centre{};  // the chosen window's colour otherwise
};
// Lets gtest name each case by what instead of dumping its bytes.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.what; }

class ProToolsSearchOnX11 : public ScreenCapture, public testing::WithParamInterface<SearchCase> {};

// The windows are opened before the source starts, so its first search already sees them. The
// unique_ptr vector keeps them alive until after stop().
TEST_P(ProToolsSearchOnX11, SentenceOrChoice) {
    std::vector<std::unique_ptr<FixtureWindow>> windows;
    for (const auto& args : GetParam().windows) windows.push_back(std::make_unique<FixtureWindow>(args));
    auto source = proTools();
    source->start();
    // An empty expected status selects the picture branch, which compares centre against the
    // delivered picture.
    if (!GetParam().status.empty()) {
        EXPECT_TRUE(statusBecomes(*source, GetParam().status)) << source->status();
    } else {
        // A covered window's first picture may come before it drew itself again.
        EXPECT_TRUE(eventually([&] {
            const PixelBufferRef picture = sink.last();
            // 960,540 is the centre of the 1920 x 1080 picture. In LargerOfTwo it lands in the
            // blue window, in EqualAreaKeepsTheFirst in the red one.
            return picture && colourMismatch(*picture, 960, 540, GetParam().centre).empty();
        })) << source->status();
    }
    source->stop();
}

// An unmapped window with the engine class, used by EngineOffScreen. The expected sentence lists
// it as not on screen.
const std::vector<std::string> kUnmappedEngine{"--title", "Engine", "--class",
                                               "engine,Avid Video Engine", "--unmapped"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ProToolsSearchOnX11,
    testing::Values(
        SearchCase{"NoMonitor", {{"--title", "Video", "--class", "term,Terminal"}},
                   "Quillon can't see a Pro Tools Video window or an Xjadeo window. Is Pro Tools "
                   "or Xjadeo open on this computer?"},
        SearchCase{"EngineOffScreen",
                   {kUnmappedEngine},
                   "Pro Tools' Video window isn't showing. Open it with Window › Video (and keep "
                   "it on screen, not minimised). Windows seen: “Engine” (Avid Video Engine, not "
                   "on screen)"},
        SearchCase{"VideoTitleNotOnScreen",
                   {{"--title", "Video", "--class", "pt,Pro Tools", "--unmapped"}},
                   "Capturing “Video” · press play in Pro Tools if the picture is still"},
        SearchCase{"LargerOfTwo",
                   {{"--title", "Video A", "--class", "pt,Pro Tools", "--size", "800x450",
                     "--color", "FF0000"},
                    {"--title", "Video B", "--class", "pt,Pro Tools", "--size", "1280x720",
                     "--color", "0000FF"}},
                   "", kBlue},
        SearchCase{"EqualAreaKeepsTheFirst",
                   {{"--title", "Video A", "--class", "pt,Pro Tools", "--size", "800x450",
                     "--color", "FF0000"},
                    {"--title", "Video B", "--class", "pt,Pro Tools", "--size", "450x800",
                     "--color", "0000FF"}},
                   "", kRed},
        SearchCase{"TooSmallToCount",
                   {{"--title", "Video", "--class", "pt,Pro Tools", "--size", "159x90"}},
                   "Quillon can't see a Pro Tools Video window or an Xjadeo window. Is Pro Tools "
                   "or Xjadeo open on this computer?"},
        SearchCase{"XjadeoWithoutClassOrProcess",
                   {{"--title", "xjadeo", "--pid", "0", "--size", "640x360", "--color", "0000FF"}},
                   "", kBlue},
        SearchCase{"XjadeoUnmapped",
                   {{"--title", "xjadeo", "--size", "640x360", "--unmapped"}},
                   "Xjadeo's window isn't showing. Keep it on screen, not minimised. Windows "
                   "seen: “xjadeo” (Xjadeo, not on screen)"},
        SearchCase{"Untitled",
                   {{"--class", "pt,Pro Tools", "--size", "800x600"}},
                   "No Pro Tools Video window found. Open it with Window › Video. Windows seen: "
                   "“untitled” (Pro Tools)"}),
    [](const auto& info) { return std::string(info.param.what); });

// An 800 x 600 window is scaled by 1080 / 600 = 1.8 to 1440 x 1080, leaving (1920 - 1440) / 2 =
// 240 columns of black on each side.
TEST_F(ScreenCapture, ProToolsPictureIsFittedInto1080pWithBlackBars) {
    FixtureWindow window({"--title", "Video", "--class", "pt,Pro Tools", "--size", "800x600"});
    auto source = proTools();
    // Pro Tools capture snaps to timecode frames; the share source checks false for the same call.
    EXPECT_TRUE(source->snapsToTimecodeFrames());
    EXPECT_EQ(source->deviceName(), "Pro Tools Video window");
    source->start();
    ASSERT_TRUE(eventually([&] { return sink.count() > 0; })) << source->status();
    const PixelBufferRef picture = sink.last();
    ASSERT_EQ(picture->width(), 1920);
    ASSERT_EQ(picture->height(), 1080);
    EXPECT_EQ(picture->format(), PixelFormat::nv12);
    // 4:3 in 16:9: 1440 x 1080 in the middle, black at the sides.
    EXPECT_EQ(colourMismatch(*picture, 100, 540, kBlack), "");
    // x = 100 and x = 1820 both lie inside the 240-wide bars.
    EXPECT_EQ(colourMismatch(*picture, 1820, 540, kBlack), "");
    // The picture spans x 240 to 1680. Its halves therefore centre at x 600 and 1320, and its rows
    // at y 270 and 810, which are the fixture's red, green, blue and white quadrant centres.
    EXPECT_EQ(colourMismatch(*picture, 600, 270, kRed), "");
    EXPECT_EQ(colourMismatch(*picture, 1320, 270, kGreen), "");
    EXPECT_EQ(colourMismatch(*picture, 600, 810, kBlue), "");
    EXPECT_EQ(colourMismatch(*picture, 1320, 810, kWhite), "");
    EXPECT_EQ(source->status(), "");

    // The picture stands still: nothing more is delivered or counted.
    std::this_thread::sleep_for(milliseconds(500));
    // A still window gives exactly one picture. The sink's count and the source's frame stats must
    // agree on it.
    EXPECT_EQ(sink.count(), 1);
    EXPECT_EQ(source->stats().frames, 1);
    source->stop();
}

// A 1920 x 1080 window fills the picture without scaling. With --changing, five or more deliveries
// show that its changes keep counting as new pictures.
TEST_F(ScreenCapture, ProToolsChangeAtTheRightEdgeIsDelivered) {
    FixtureWindow window({"--title", "Video", "--class", "pt,Pro Tools", "--size", "1920x1080",
                          "--changing"});
    auto source = proTools();
    source->start();
    EXPECT_TRUE(eventually([&] { return sink.count() >= 5; })) << sink.count();
    EXPECT_GE(source->stats().frames, 5);
    source->stop();
}

TEST_F(ScreenCapture, CoveredWindowIsStillCaptured) {
    // 640 x 360 is 16:9, so it fills 1920 x 1080 at three times its size. Its quadrant centres are
    // therefore 480,270 and 1440,810.
    FixtureWindow window({"--title", "Video", "--class", "pt,Pro Tools", "--size", "640x360"});
    // Opened second and larger than the window, so it can hide the captured window. The capture
    // must still show the window's own colours, not the cover's grey.
    FixtureWindow cover({"--title", "Cover", "--class", "cover,Cover", "--size", "900x700",
                         "--color", "808080"});
    auto source = proTools();
    source->start();
    // Redirecting a covered window asks it to draw itself again; its first picture may come
    // before that.
    EXPECT_TRUE(eventually([&] {
        const PixelBufferRef picture = sink.last();
        return picture && colourMismatch(*picture, 480, 270, kRed).empty() &&
               colourMismatch(*picture, 1440, 810, kWhite).empty();
    })) << source->status();
    source->stop();
}

// A fixture window size as a string, and the picture size the share source is expected to deliver
// for it.
struct ShareCase {
    const char* size;
    int width, height;  // delivered
};
void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.size; }


class ShareWindowSizes : public ScreenCapture, public testing::WithParamInterface<ShareCase> {};

TEST_P(ShareWindowSizes, DeliversEveryPictureAtTheFittedSize) {
    FixtureWindow window({"--title", "Shared", "--class", "app,App", "--size", GetParam().size,
                          "--position", "100,100"});
    // The identifier is the window prefix plus the X window number. The display name appears in
    // status sentences, as in the closed-window test.
    auto source = share("share:window:" + std::to_string(window.number()), "Window: App — Shared");
    EXPECT_FALSE(source->snapsToTimecodeFrames());
    source->start();
    // Unchanged pictures count too.
    ASSERT_TRUE(eventually([&] { return sink.count() >= 3; })) << source->status();
    const PixelBufferRef picture = sink.last();
    const int w = GetParam().width, h = GetParam().height;
    ASSERT_EQ(picture->width(), w);
    ASSERT_EQ(picture->height(), h);
    // Quadrant centres lie at quarter points. For 1280 x 720 these are 320,180 and 960,540.
    EXPECT_EQ(colourMismatch(*picture, w / 4, h / 4, kRed), "");
    EXPECT_EQ(colourMismatch(*picture, w * 3 / 4, h / 4, kGreen), "");
    EXPECT_EQ(colourMismatch(*picture, w / 4, h * 3 / 4, kBlue), "");
    EXPECT_EQ(colourMismatch(*picture, w * 3 / 4, h * 3 / 4, kWhite), "");
    EXPECT_EQ(source->status(), "");
    source->stop();
}

// 640 x 360 is delivered as it is, 2560 x 1440 is scaled down to 1920 x 1080, and 1281 x 721 comes
// out at 1280 x 720.
INSTANTIATE_TEST_SUITE_P(Sizes, ShareWindowSizes,
                         testing::Values(ShareCase{"640x360", 640, 360},
                                         ShareCase{"2560x1440", 1920, 1080},
                                         ShareCase{"1281x721", 1280, 720}));

// Once the window closes, the status first says it is trying again. Each two-second advance of the
// loop then retries, and each retry must report the window gone, three rounds in a row.
TEST_F(ScreenCapture, ClosedWindowIsReportedAndRetriedEveryTwoSeconds) {
    FixtureWindow window({"--title", "Closing", "--class", "app,App"});
    auto source = share("share:window:" + std::to_string(window.number()), "Window: App — Closing");
    source->start();
    ASSERT_TRUE(eventually([&] { return sink.count() > 0; })) << source->status();
    window.close();
    ASSERT_TRUE(statusBecomes(*source, "Screen sharing stopped (the window closed). Trying again…"))
        << source->status();
    const std::string gone =
        "Window: App — Closing isn't there any more (closed, or unplugged). Choose another Picture.";
    for (int round = 0; round < 3; ++round) {
        loop.advance(2.0);
        ASSERT_TRUE(statusBecomes(*source, gone)) << "round " << round << ": " << source->status();
    }
    source->stop();
}

TEST_F(ScreenCapture, UnknownIdentifiersAreNotThere) {
    // In order: a non-numeric number, an empty display number, 4294967296 (one past the largest
    // 32-bit unsigned value), an unknown kind, and window number 1. Each must yield the not-there
    // sentence built from the given name.
    for (const char* id : {"share:window:abc", "share:display:", "share:window:4294967296",
                           "share:elsewhere:1", "share:window:1"}) {
        auto source = share(id, "the screen");
        source->start();
        EXPECT_TRUE(statusBecomes(
            *source, "the screen isn't there any more (closed, or unplugged). Choose another Picture."))
            << id << ": " << source->status();
        source->stop();
    }
}

// stop() comes straight after start(). The sleeps let any background round finish, and
// advance(4.0) would fire two two-second retries; no frame may be counted or delivered afterwards.
TEST_F(ScreenCapture, StopDuringARoundStartsNothingFurther) {
    FixtureWindow window({"--title", "Video", "--class", "pt,Pro Tools", "--changing"});
    auto source = proTools();
    source->start();
    source->stop();
    std::this_thread::sleep_for(milliseconds(300));
    loop.advance(4.0);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(source->stats().frames, 0);
    EXPECT_EQ(sink.count(), 0);
}

TEST_F(ScreenCapture, DisplayShowsTheWindowsOnIt) {
    // Only on-screen content is listed. The first display is used, and the window is placed
    // relative to that display's origin.
    const auto displays = service->shareableContent(true).displays;
    ASSERT_FALSE(displays.empty());
    const DisplayInfo& display = displays.front();
    // The window covers display x 1200 to 1600 and y 700 to 900. Its red quadrant centres at
    // 1300,750 and its white one at 1500,850.
    FixtureWindow window({"--title", "On the display", "--class", "app,App", "--size", "400x200",
                          "--position", std::to_string(display.frame.x + 1200) + "," +
                                            std::to_string(display.frame.y + 700)});
    auto source = share("share:display:" + std::to_string(display.number), "Screen: test");
    source->start();
    ASSERT_TRUE(eventually([&] { return sink.count() > 0; })) << source->status();
    const PixelBufferRef picture = sink.last();
    ASSERT_EQ(picture->width(), 1920);
    ASSERT_EQ(picture->height(), 1080);
    // The display of the test run is 1920 x 1080, so its pixels are the picture's.
    EXPECT_EQ(colourMismatch(*picture, 1300, 750, kRed), "");
    EXPECT_EQ(colourMismatch(*picture, 1500, 850, kWhite), "");
    source->stop();
}

}  // namespace
}  // namespace quillon
