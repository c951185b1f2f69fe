// The capture-device source on the tests' own V4L2 driver: format, conversion, times, drops,
// unplugging and the sentences; and on a real device when the machine has one.
#include "sources/v4l2/video_capture.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <filesystem>

#include "base/app_error.h"
#include "base/host_time.h"
#include "fake_v4l2.h"
#include "sources/capture_device_texts.h"
#include "tests/support/jpeg_picture.h"
#include "tests/support/picture_collector.h"

namespace quillon {
namespace {

// The by-id link `addCamera` gives the fake node; `VideoCapture::make` finds the device by this
// id.
constexpr const char* kCameraID = "usb-Acme_HD_Webcam_42-video-index0";

// A YUYV picture whose luma rises by one per column from `base`.
std::vector<uint8_t> yuyvRamp(int width, int height, int base) {
    // YUYV takes two bytes per pixel: the first is luma and the second alternates U and V, here
    // held at a neutral 128. Luma is `base + x` wrapped to a byte, so with base 20 column 100
    // reads 120, and columns from 236 on wrap past 255.
    std::vector<uint8_t> bytes(size_t(width) * size_t(height) * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &bytes[(size_t(y) * size_t(width) + size_t(x)) * 2];
            pixel[0] = uint8_t(base + x);
            pixel[1] = 128;
        }
    }
    return bytes;
}

// Luma rises by two per column from 40, on neutral chroma.
std::vector<uint8_t> jpegRamp(int width, int height) {
    // Plane 0 is luma at 40 + 2x, so column 100 is 240; the chroma planes stay at 128.
    return encodeJpeg422(width, height, 2, [](int x, int, int plane) {
        return uint8_t(plane == 0 ? 40 + 2 * x : 128);
    });
}

class VideoCaptureTest : public ::testing::Test {
  protected:
    // Fills in path, card, link and formats itself, so a test's `extra` only needs to carry fault
    // fields such as `setFormatError`, `openError` or `streamOnError`.
    void addCamera(std::vector<CaptureFormat> formats, FakeV4l2::Device extra = {}) {
        extra.path = "/dev/video0";
        extra.card = "HD Webcam";
        extra.link = kCameraID;
        extra.formats = std::move(formats);
        io->add(std::move(extra));
    }

    // The frame callback is set before `start`, so the first picture cannot arrive with no one
    // listening.
    std::shared_ptr<VideoCapture> startCapture() {
        auto capture = VideoCapture::make(io, kCameraID);
        capture->setOnFrame(collector.callback());
        capture->start();
        return capture;
    }

    // Returns the AppError's description when `make` throws. "(made)" stands for success, so a
    // case that expected a failure shows a readable mismatch.
    std::string failureOf(const std::string& id) {
        try {
            VideoCapture::make(io, id);
        } catch (const AppError& error) {
            return error.description;
        }
        return "(made)";
    }

    // Shared with every capture made here; `openDescriptors` is read from it after a capture is
    // released to check that nothing stays open.
    std::shared_ptr<FakeV4l2> io = std::make_shared<FakeV4l2>();
    PictureCollector collector;
};


// Of 640x480 and 1920x1080 the source must set 1920x1080 on the node. YUYV arrives converted to
// NV12, luma 20 + x: (0,0) reads 20 and column 100 reads 120.
TEST_F(VideoCaptureTest, TakesThe1080pFormatAndDeliversYuyvAsNv12AtTheDriversTime) {
    addCamera({{V4L2_PIX_FMT_YUYV, 640, 480}, {V4L2_PIX_FMT_YUYV, 1920, 1080}});
    auto capture = startCapture();
    EXPECT_EQ(capture->deviceName(), "HD Webcam");
    EXPECT_EQ(io->setFormat("/dev/video0").width, 1920);
    ASSERT_NE(capture->previewSession(), nullptr);
    std::vector<uint64_t> previewed;
    // Records how many pictures onFrame had collected when the preview saw this one; 0 means the
    // preview ran first.
    capture->previewSession()->attach([&](const PixelBufferRef&) {
        previewed.push_back(collector.pictures().size());
    });

    // The pushed buffer carries sequence 0 and a driver time stamp, which must come out unchanged
    // as the picture's host time.
    ASSERT_TRUE(io->push({yuyvRamp(1920, 1080, 20), 0, 5'000'000'123'000}));
    ASSERT_TRUE(collector.waitFor(1));
    const auto picture = collector.pictures().front();
    EXPECT_EQ(picture.thread, "baravel.video.c");
    EXPECT_EQ(picture.host, 5'000'000'123'000u);
    ASSERT_EQ(picture.buffer->format(), PixelFormat::nv12);
    EXPECT_EQ(picture.buffer->width(), 1920);
    EXPECT_EQ(lumaAt(*picture.buffer, 0, 0), 20);
    EXPECT_EQ(lumaAt(*picture.buffer, 100, 700), 120);
    // The preview saw the picture before onFrame did.
    EXPECT_EQ(previewed, (std::vector<uint64_t>{0}));

    // Without a monotonic time stamp, the picture's time is when it reached us.
    const uint64_t before = HostTime::now();
    // Time stamp 0 means none, so the host time must fall between `before` and a reading taken
    // after delivery.
    ASSERT_TRUE(io->push({yuyvRamp(1920, 1080, 20), 1, 0}));
    ASSERT_TRUE(collector.waitFor(2));
    EXPECT_GE(collector.pictures()[1].host, before);
    EXPECT_LE(collector.pictures()[1].host, HostTime::now());

    const Stats stats = capture->stats();
    EXPECT_EQ(stats.frames, 2);
    EXPECT_EQ(stats.width, 1920);
    EXPECT_EQ(stats.dropped, 0);
    EXPECT_EQ(capture->status(), "");
    capture->stop();
}

// Drops total 5: the jump from sequence 0 to 4 loses 3, sequence 5 has the error flag, and
// sequence 6 is 640 bytes short, one row of 320 two-byte pixels. Pictures 0, 4 and 7 are
// delivered, so frames is 3 and the last host time is 5000.
TEST_F(VideoCaptureTest, CountsSequenceGapsErrorBuffersAndShortBuffersAsDropped) {
    addCamera({{V4L2_PIX_FMT_YUYV, 320, 240}});
    auto capture = startCapture();
    const auto whole = yuyvRamp(320, 240, 0);
    ASSERT_TRUE(io->push({whole, 0, 1000}));
    // Pictures 1 to 3 never came.
    ASSERT_TRUE(io->push({whole, 4, 2000}));
    ASSERT_TRUE(collector.waitFor(2));
    ASSERT_TRUE(io->push({whole, 5, 3000, V4L2_BUF_FLAG_ERROR}));
    // One row short of what the format says.
    ASSERT_TRUE(io->push({std::vector<uint8_t>(whole.begin(), whole.end() - 640), 6, 4000}));
    ASSERT_TRUE(io->push({whole, 7, 5000}));
    ASSERT_TRUE(collector.waitFor(3));
    EXPECT_EQ(capture->stats().dropped, 5);
    EXPECT_EQ(capture->stats().frames, 3);
    EXPECT_EQ(collector.pictures().back().host, 5000u);
}

TEST_F(VideoCaptureTest, DecodesMjpegAndDropsAPictureCutShort) {
    addCamera({{V4L2_PIX_FMT_MJPEG, 640, 360}});
    auto capture = startCapture();
    const auto jpeg = jpegRamp(640, 360);
    // A JPEG cut in half cannot be decoded and counts as the one drop. The padded copy decodes, so
    // host 2000 is the first delivered picture.
    ASSERT_TRUE(io->push({std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), 0, 1000}));
    auto padded = jpeg;
    padded.resize(jpeg.size() + 100, 0);  // some cameras pad behind the end marker
    ASSERT_TRUE(io->push({padded, 1, 2000}));
    ASSERT_TRUE(collector.waitFor(1));
    const auto picture = collector.pictures().front();
    EXPECT_EQ(picture.host, 2000u);
    EXPECT_EQ(picture.buffer->width(), 640);
    EXPECT_EQ(picture.buffer->height(), 360);
    // JPEG is lossy, so the luma ramp is checked within 4 and the NV12 chroma byte within 3 of
    // neutral. The decoder's output is marked full range.
    for (int x : {0, 10, 50, 100}) EXPECT_NEAR(lumaAt(*picture.buffer, x, 200), 40 + 2 * x, 4) << x;
    EXPECT_NEAR(picture.buffer->plane(1).data[100], 128, 3);
    EXPECT_TRUE(picture.buffer->attachments.fullRange);
    EXPECT_EQ(capture->stats().dropped, 1);
}

// Unplugging after one picture ends the capture with the not-found sentence and keeps the frame
// count. Releasing the capture must close the node, leaving no open descriptors.
TEST_F(VideoCaptureTest, AnUnpluggedDeviceEndsTheCaptureWithItsSentence) {
    addCamera({{V4L2_PIX_FMT_YUYV, 320, 240}});
    auto capture = startCapture();
    ASSERT_TRUE(io->push({yuyvRamp(320, 240, 0), 0, 1000}));
    ASSERT_TRUE(collector.waitFor(1));
    io->unplug("/dev/video0");
    ASSERT_TRUE(eventually([&] { return capture->hasEnded(); }));
    EXPECT_EQ(capture->status(), CaptureDeviceTexts::kNotFound);
    EXPECT_EQ(capture->stats().frames, 1);
    capture.reset();
    EXPECT_EQ(io->openDescriptors(), 0);
}

TEST_F(VideoCaptureTest, PassingErrorsAreDroppedPicturesAndLastingOnesEndTheCapture) {
    addCamera({{V4L2_PIX_FMT_YUYV, 320, 240}});
    auto capture = startCapture();
    // Three failed dequeues count as three drops and the capture goes on; `kMaxFailuresInARow`
    // failures in a row end it with the not-found sentence.
    io->failDequeue(EIO, 3);
    ASSERT_TRUE(io->push({yuyvRamp(320, 240, 0), 0, 1000}));
    ASSERT_TRUE(collector.waitFor(1));
    EXPECT_EQ(capture->stats().dropped, 3);
    EXPECT_FALSE(capture->hasEnded());

    io->failDequeue(EIO, V4l2Stream::kMaxFailuresInARow);
    ASSERT_TRUE(eventually([&] { return capture->hasEnded(); }));
    EXPECT_EQ(capture->status(), CaptureDeviceTexts::kNotFound);
}

// `device` holds only the fault to inject; `addCamera` supplies the rest, and `sentence` is the
// AppError description `make` must throw.
struct FailureCase {
    const char* name;
    FakeV4l2::Device device;
    std::string id;
    std::string sentence;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }


class VideoCaptureFailure : public VideoCaptureTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(VideoCaptureFailure, SaysWhyInOneSentence) {
    addCamera({{V4L2_PIX_FMT_YUYV, 320, 240}}, GetParam().device);
    EXPECT_EQ(failureOf(GetParam().id), GetParam().sentence);
}

// An unknown id and a node that fails to open both read as not found. EBUSY on setting the format
// names the card, and EINVAL gives the general setup failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoCaptureFailure,
    ::testing::Values(
        FailureCase{"UnknownDevice", {}, "usb-Gone", CaptureDeviceTexts::kNotFound},
        FailureCase{"FormatRefusedAsBusy", {.setFormatError = EBUSY}, kCameraID,
                    "The system won't let Quillon use HD Webcam."},
        FailureCase{"FormatRefused", {.setFormatError = EINVAL}, kCameraID,
                    CaptureDeviceTexts::kSetupFailed},
        FailureCase{"NodeFailsToOpen", {.openError = EIO}, kCameraID,
                    CaptureDeviceTexts::kNotFound}),
    [](const auto& info) { return std::string(info.param.name); });

// H.264 is the only offer and is not a format the source takes, so `make` fails with the setup
// sentence.
TEST_F(VideoCaptureTest, OnlyFormatsWeCannotTakeFailSetUp) {
    addCamera({{V4L2_PIX_FMT_H264, 1920, 1080}});
    EXPECT_EQ(failureOf(kCameraID), CaptureDeviceTexts::kSetupFailed);
}

// The stream-on refusal does not surface from `make` or `start`; the capture ends later, with the
// same busy sentence a refused format gives.
TEST_F(VideoCaptureTest, AStreamThatWillNotStartEndsWithTheRefusal) {
    addCamera({{V4L2_PIX_FMT_YUYV, 320, 240}}, {.streamOnError = EBUSY});
    auto capture = startCapture();
    ASSERT_TRUE(eventually([&] { return capture->hasEnded(); }));
    EXPECT_EQ(capture->status(), "The system won't let Quillon use HD Webcam.");
}

// Stops before any start and twice in a row must do nothing; a start after them, then release,
// must still close every descriptor.
TEST_F(VideoCaptureTest, StopTwiceOrBeforeStartIsHarmless) {
    addCamera({{V4L2_PIX_FMT_YUYV, 320, 240}});
    auto capture = VideoCapture::make(io, kCameraID);
    capture->stop();
    capture->stop();
    capture->start();
    capture.reset();
    EXPECT_EQ(io->openDescriptors(), 0);
}

// The frame callback may hold the source's last reference; letting it go there must neither
// wait on the capture queue from itself nor touch the source afterwards.
TEST_F(VideoCaptureTest, TheLastReferenceMayGoInsideItsOwnFrameCallback) {
    // The callback drops `held`, which by then is the last reference because `capture` was reset
    // before the push. Only the collector is touched afterwards, and the node must still be closed
    // once the callback returns.
    addCamera({{V4L2_PIX_FMT_YUYV, 320, 240}});
    auto capture = VideoCapture::make(io, kCameraID);
    std::shared_ptr<VideoCapture> held = capture;
    capture->setOnFrame([&](const PixelBufferRef& buffer, uint64_t host) {
        held.reset();
        collector.add(buffer, host);
    });
    capture->start();
    capture.reset();
    ASSERT_TRUE(io->push({yuyvRamp(320, 240, 0), 0, 1000}));
    ASSERT_TRUE(collector.waitFor(1));
    EXPECT_TRUE(eventually([&] { return io->openDescriptors() == 0; }));
}

// Runs on the machine's own devices and skips when no capture node exists or the first is not
// accessible. It waits for three pictures, checks their width against the format set, and checks
// that host time rises from the first to the third.
TEST(RealVideoDevice, CapturesPicturesFromTheFirstDeviceOfThisMachine) {
    auto io = makeLinuxV4l2Io();
    const auto nodes = v4l2CaptureNodes(*io);
    if (nodes.empty()) {
        GTEST_SKIP() << "no V4L2 capture device on this machine (no /dev/video* node captures), "
                        "and v4l2loopback cannot be loaded here";
    }
    if (!nodes.front().accessible) GTEST_SKIP() << nodes.front().path << " is not ours to open";
    auto capture = VideoCapture::make(io, nodes.front().uniqueID);
    PictureCollector collector;
    capture->setOnFrame(collector.callback());
    capture->start();
    ASSERT_TRUE(collector.waitFor(3)) << capture->status();
    const auto pictures = collector.pictures();
    EXPECT_EQ(pictures.front().buffer->width(), capture->format().width);
    EXPECT_LT(pictures[0].host, pictures[2].host);
    capture->stop();
}
}  // namespace
}  // namespace quillon
