// The DeckLink wrapper and source with the simulated provider loaded as the program loads one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/host_time.h"
#include "sources/capture_device_texts.h"
#include "sources/decklink/decklink_input_capture.h"
#include "sources/decklink/decklink_provider.h"
#include "sources/decklink/decklink_sim/decklink_sim.h"
#include "sources/decklink/zv_decklink_input.h"
#include "tests/support/picture_collector.h"

namespace quillon {
namespace {

using decklink::fourcc;
using decklink::kPixelFormat8BitYUV;

// Flag for a simulated frame that carries no input source; noSignal sends it so the wrapper sees a
// dropout instead of a picture.
constexpr uint32_t kNoInput = decklink::kFrameHasNoInputSource;
constexpr uint32_t k1080p25 = fourcc("Sp25");  // the simulation's code for 1080p25

// The simulated provider, chosen before anything looks for one, and its controls.
struct Sim {
    // Setting the provider variable first means the program's own lookup finds the simulation.
    // dlopen of a path already loaded returns that same library, so these controls act on the very
    // simulation the wrapper talks to.
    Sim() {
        setenv(kDeckLinkProviderVariable, QUILLON_DECKLINK_SIM_PATH, 1);
        library = dlopen(QUILLON_DECKLINK_SIM_PATH, RTLD_NOW | RTLD_LOCAL);
        configure = reinterpret_cast<decltype(configure)>(dlsym(library, "quillon_decklink_sim_configure"));
        frame = reinterpret_cast<decltype(frame)>(dlsym(library, "quillon_decklink_sim_frame"));
        modeChange = reinterpret_cast<decltype(modeChange)>(dlsym(library, "quillon_decklink_sim_mode_change"));
        enables = reinterpret_cast<decltype(enables)>(dlsym(library, "quillon_decklink_sim_enables"));
    }

    // One call that enabled video input, as the simulation logged it: display mode, pixel format
    // and flags. The defaulted == lets EXPECT_EQ compare whole lists.
    struct Enable {
        uint32_t mode, format, flags;
        bool operator==(const Enable&) const = default;
    };
    // The simulation fills at most 16 entries; the loop also stops at 16, so a larger reported
    // count never reads past the arrays, and a negative count gives an empty list.
    std::vector<Enable> enablesOf(int index) const {
        uint32_t modes[16], formats[16], flags[16];
        const int count = enables(index, modes, formats, flags, 16);
        std::vector<Enable> list;
        for (int i = 0; i < count && i < 16; ++i) list.push_back({modes[i], formats[i], flags[i]});
        return list;
    }
    // A 1080p 8-bit YUV frame with no flags. The simulation returns 0 when it delivered the frame
    // and -1 once the input no longer streams.
    int signal(int index) const { return frame(index, 0, kPixelFormat8BitYUV, 1920, 1080); }
    int noSignal(int index) const { return frame(index, kNoInput, kPixelFormat8BitYUV, 1920, 1080); }

    void* library;
    decltype(&quillon_decklink_sim_configure) configure;
    decltype(&quillon_decklink_sim_frame) frame;
    decltype(&quillon_decklink_sim_mode_change) modeChange;
    decltype(&quillon_decklink_sim_enables) enables;
};

// A function-local static is built once, on the first call, so every test shares one loaded
// library. Each test that opens an input calls sim() before anything else.
const Sim& sim() {
    static const Sim instance;
    return instance;
}

// Frames that reach the C interface's frame function.
struct FrameLog {
    // Matches the C interface's callback: context is the FrameLog handed to zvdl_input_open, and
    // each frame is passed on with its host stamp.
    static void arrived(void* context, const ZVPixelBuffer* buffer, uint64_t host) {
        static_cast<FrameLog*>(context)->collector.add(*buffer, host);
    }
    PictureCollector collector;
};

// An input opened through the C interface, closed when the test ends.
struct OpenInput {
    // The index counts only capturing devices. On failure record stays null and error holds the
    // reason, which the tests print.
    explicit OpenInput(int32_t index) {
        record = zvdl_input_open(index, FrameLog::arrived, &log, error, sizeof error);
    }
    // The destructor body runs before the members are destroyed, so the input is closed while log
    // still exists to receive frames.
    ~OpenInput() { zvdl_input_close(record); }

    // The time is built from the last frame's stamp instead of the clock, so results do not depend
    // on timing; 0.4 gives lastFrameHost plus 400,000,000 ns.
    std::string statusAt(double secondsAfterLastFrame) {
        char line[64] = {};
        const uint64_t now = record->lastFrameHost + uint64_t(secondsAfterLastFrame * 1e9);
        zvdlInputStatusAt(record, now, line, sizeof line);
        return line;
    }

    FrameLog log;
    char error[256] = {};
    ZVDeckLinkInput* record = nullptr;
};

// Devices are separated by ';' and "|output" marks one that only plays out, so two of the three
// capture.
TEST(DeckLinkWrapper, ListsOnlyTheDevicesThatCapture) {
    sim().configure("Recorder;Monitor|output;Studio 4K");
    ASSERT_EQ(zvdl_input_count(), 2);
    EXPECT_EQ(DeckLinkInputCapture::devices(), (std::vector<std::string>{"Recorder", "Studio 4K"}));

    char name[32] = "untouched";
    // An index past the end returns -1 and leaves an empty string, a zero size or null buffer
    // returns -1 without writing, and a 4-byte buffer holds three characters plus the terminator.
    EXPECT_EQ(zvdl_input_name(1, name, sizeof name), 0);
    EXPECT_STREQ(name, "Studio 4K");
    EXPECT_EQ(zvdl_input_name(2, name, sizeof name), -1);
    EXPECT_STREQ(name, "");
    std::strcpy(name, "untouched");
    EXPECT_EQ(zvdl_input_name(0, name, 0), -1);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(zvdl_input_name(0, nullptr, 32), -1);
    // A name is cut to the buffer.
    EXPECT_EQ(zvdl_input_name(1, name, 4), 0);
    EXPECT_STREQ(name, "Stu");

    // Index 1 counts capturing devices: it opens the third device of the list.
    OpenInput input(1);
    ASSERT_NE(input.record, nullptr) << input.error;
    // The simulation numbers all configured devices, so wrapper index 1 is simulated device 2, and
    // only it was enabled.
    EXPECT_EQ(sim().enablesOf(2).size(), 1u);
    EXPECT_TRUE(sim().enablesOf(1).empty());
}

// A missing file, a wrong interface version and an absent iterator function are each refused; each
// bad library logs exactly one stderr line that names its path.
TEST(DeckLinkWrapper, RefusesAProviderThatLacksAFunctionOrSpeaksAnotherVersion) {
    EXPECT_FALSE(loadDeckLinkProvider("/nonexistent/decklink-provider.so"));
    for (const char* path : {QUILLON_BAD_VERSION_PROVIDER, QUILLON_MISSING_FUNCTION_PROVIDER}) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(loadDeckLinkProvider(path)) << path;
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(path), std::string::npos) << log;
    }
    EXPECT_TRUE(loadDeckLinkProvider(QUILLON_DECKLINK_SIM_PATH));
}

// The device refuses detection: the first enable asks for it (flags 1), the retry without it
// (flags 0) succeeds, and the mode change re-enables at 1080p25 still without it.
TEST(DeckLinkWrapper, ARefusedDetectionStillOpensAndKeepsDetectionOff) {
    sim().configure("Stubborn|no-detection");
    OpenInput input(0);
    ASSERT_NE(input.record, nullptr) << input.error;
    EXPECT_FALSE(input.record->formatDetection);
    ASSERT_EQ(sim().modeChange(0, k1080p25), 0);
    using E = Sim::Enable;
    EXPECT_EQ(sim().enablesOf(0), (std::vector<E>{{decklink::kDisplayMode1080p2398, kPixelFormat8BitYUV, 1},
                                                  {decklink::kDisplayMode1080p2398, kPixelFormat8BitYUV, 0},
                                                  {k1080p25, kPixelFormat8BitYUV, 0}}));
}

// Each switch from signal to no signal counts as a dropout, so two pairs give 2, and only the two
// signal frames become pictures.
TEST(DeckLinkWrapper, CountsDropoutsAndModeChangesAndReadsNoSignalAfterHalfASecond) {
    sim().configure("Recorder");
    OpenInput input(0);
    ASSERT_NE(input.record, nullptr) << input.error;
    EXPECT_TRUE(input.record->formatDetection);
    EXPECT_EQ(input.statusAt(0), "no signal");  // nothing came yet

    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(sim().signal(0), 0);
        ASSERT_EQ(sim().noSignal(0), 0);
    }
    EXPECT_EQ(input.record->dropouts, 2);
    EXPECT_FALSE(input.record->hasSignal);
    EXPECT_EQ(input.log.collector.pictures().size(), 2u);

    ASSERT_EQ(sim().modeChange(0, k1080p25), 0);
    EXPECT_EQ(input.record->formatChanges, 1);
    // With detection on, the re-enable after a mode change keeps the detection flag.
    EXPECT_EQ(sim().enablesOf(0).back(), (Sim::Enable{k1080p25, kPixelFormat8BitYUV, 1}));
    ASSERT_EQ(sim().signal(0), 0);
    // Within half a second of the last frame the status names the mode and the counters; past it,
    // it reads "no signal".
    EXPECT_EQ(input.statusAt(0.4), "1080p25 \u00b7 2 dropouts \u00b7 1 format changes");
    EXPECT_EQ(input.statusAt(0.6), "no signal");

    char small[8];
    // Eight bytes hold "1080p25" plus its terminator: the status is cut at the buffer and still
    // returns 0.
    EXPECT_EQ(zvdlInputStatusAt(input.record, input.record->lastFrameHost, small, sizeof small), 0);
    EXPECT_STREQ(small, "1080p25");
    EXPECT_EQ(zvdl_input_status(nullptr, small, sizeof small), -1);
    EXPECT_EQ(zvdl_input_status(input.record, small, 0), -1);
}

TEST(DeckLinkWrapper, AFrameInAnotherPixelFormatIsDroppedButCountsAsSignal) {
    sim().configure("Recorder");
    OpenInput input(0);
    ASSERT_NE(input.record, nullptr) << input.error;
    // A v210 frame still sets hasSignal and the last frame's time, but no picture reaches the
    // handler.
    ASSERT_EQ(sim().frame(0, 0, fourcc("v210"), 1920, 1080), 0);
    EXPECT_TRUE(input.record->hasSignal);
    EXPECT_NE(input.record->lastFrameHost, 0u);
    EXPECT_TRUE(input.log.collector.pictures().empty());
    // So is a frame without a size.
    ASSERT_EQ(sim().frame(0, 0, kPixelFormat8BitYUV, 0, 0), 0);
    EXPECT_TRUE(input.log.collector.pictures().empty());
}

// devices configures the simulation, deviceName is the input the capture asks for, and status is
// the sentence expected after start.
struct OpeningCase {
    const char* name;
    const char* devices;
    const char* deviceName;
    std::string status;
};
void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.name; }


class DeckLinkOpening : public ::testing::TestWithParam<OpeningCase> {};

// A failed start does not throw; its sentence is left in status, and stop must still be callable
// afterwards.
TEST_P(DeckLinkOpening, AFailedStartLeavesItsSentenceAndNothingToClose) {
    sim().configure(GetParam().devices);
    DeckLinkInputCapture capture(GetParam().deviceName);
    capture.start();
    EXPECT_EQ(capture.status(), GetParam().status);
    capture.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeckLinkOpening,
    ::testing::Values(
        OpeningCase{"Busy", "Recorder|busy", "Recorder",
                    "\u26a0 Couldn't start capture. Is another app (like Media Express or Pro "
                    "Tools) using this device's input?"},
        OpeningCase{"StreamsWillNotStart", "Recorder|no-start", "Recorder",
                    "\u26a0 Couldn't start capturing from the Blackmagic device."},
        OpeningCase{"NotListed", "Monitor|output", "Monitor",
                    "\u26a0 Monitor isn't connected (or Blackmagic Desktop Video isn't "
                    "installed)."},
        OpeningCase{"NoSignalYet", "Recorder", "Recorder",
                    "No signal on Recorder's input. Check Pro Tools' video output and the "
                    "cable."}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is the simulation's configuration; "|fast" takes the handed-out path instead of
// the copied one.
class DeckLinkCapture : public ::testing::TestWithParam<const char*> {};

// Copied from the card's rows or handed out by the provider as it is, the picture is the
// provider's ramp in NV12, delivered on the provider's thread after the preview.
TEST_P(DeckLinkCapture, DeliversTheCardsPictureAsNv12) {
    sim().configure(GetParam());
    auto capture = std::make_shared<DeckLinkInputCapture>("Recorder");
    PictureCollector collector;
    int previews = 0;
    capture->setOnPreview([&](const PixelBufferRef&) { ++previews; });
    capture->setOnFrame(collector.callback());
    capture->start();
    ASSERT_EQ(sim().signal(0), 0);
    ASSERT_EQ(sim().signal(0), 0);
    const auto pictures = collector.pictures();
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(previews, 2);
    const PixelBuffer& picture = *pictures.front().buffer;
    ASSERT_EQ(picture.format(), PixelFormat::nv12);
    EXPECT_EQ(picture.width(), 1920);
    EXPECT_EQ(picture.height(), 1080);
    // The ramp gives luma 16 at the left edge and 234 at x 1918; 128 in the first chroma byte is
    // neutral colour.
    EXPECT_EQ(lumaAt(picture, 0, 500), 16);
    EXPECT_EQ(lumaAt(picture, 1918, 500), 234);  // the ramp's last pixel pair
    EXPECT_EQ(picture.plane(1).data[0], 128);
    EXPECT_EQ(capture->stats().frames, 2);
    EXPECT_EQ(capture->stats().width, 1920);
    capture->stop();
    // After stop the input is closed, so the simulation refuses the frame with -1.
    EXPECT_EQ(sim().signal(0), -1);  // closed: the input no longer streams
}

// Names come from the index because the parameter strings contain '|', which gtest does not accept
// in a test name.
INSTANTIATE_TEST_SUITE_P(Paths, DeckLinkCapture, ::testing::Values("Recorder", "Recorder|fast"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "Copied" : "HandedOut");
                         });

// A frame's callback may hold the source's last reference: the input is then closed off the
// provider's thread, and frames until then find no source.
TEST(DeckLinkCaptureLifetime, TheLastReferenceMayGoInsideItsOwnFrameCallback) {
    sim().configure("Recorder");
    auto capture = std::make_shared<DeckLinkInputCapture>("Recorder");
    std::shared_ptr<DeckLinkInputCapture> held = capture;
    int frames = 0;
    capture->setOnFrame([&](const PixelBufferRef&, uint64_t) {
        ++frames;
        held.reset();
    });
    capture->start();
    // After this reset held is the only reference, and the callback drops it while the provider
    // delivers the frame.
    capture.reset();
    ASSERT_EQ(sim().signal(0), 0);
    EXPECT_EQ(held, nullptr);
    // The input closes on another thread, so the test waits for the simulation to report it
    // closed; frames staying at 1 shows later frames found no source.
    EXPECT_TRUE(eventually([] { return sim().signal(0) == -1; }));
    EXPECT_EQ(frames, 1);
}

}  // namespace
}  // namespace quillon
