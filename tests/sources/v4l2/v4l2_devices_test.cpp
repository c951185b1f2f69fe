/*
 * Tests two pure helpers against a fake V4L2 layer: the choice of one capture format from what a
 * device offers, and the listing of /dev/video nodes as cameras. The parameterised suite feeds
 * `preferredFormat` lists of offers and compares its pick, or nullopt, with each case's
 * expectation. The listing test registers six fake nodes that differ in capability word, by-id
 * link and whether opening them fails. It then checks that `v4l2CaptureNodes` keeps only some of
 * them and names each one, and that `v4l2Cameras` reports the first of them as a device id and
 * name.
 */
#include "sources/v4l2/v4l2_devices.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "fake_v4l2.h"
#include "sources/v4l2/v4l2_format.h"

namespace quillon {
namespace {

// One format-choice case: `offered` keeps the device's order, because ties and repeated 1080p
// entries are settled by position; `chosen` is nullopt when nothing should be picked.
struct PreferenceCase {
    const char* name;
    std::vector<CaptureFormat> offered;
    std::optional<CaptureFormat> chosen;
};
// Lets gtest print a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const PreferenceCase& c, std::ostream* os) { *os << c.name; }


class FormatPreference : public ::testing::TestWithParam<PreferenceCase> {};

TEST_P(FormatPreference, TakesTheFirst1080pElseTheLargest) {
    EXPECT_EQ(preferredFormat(GetParam().offered), GetParam().chosen);
}

constexpr uint32_t kYuyv = V4L2_PIX_FMT_YUYV;
constexpr uint32_t kMjpeg = V4L2_PIX_FMT_MJPEG;

// Traces: in "FirstOf1080pAmongOthers" the YUYV 1920x1080 comes before the MJPEG one, so pixel
// format plays no part. In "LargestBeats1080pSizedOtherwise", 1920x1200 is not 1080p and 3840x2160
// (8,294,400 pixels) beats 2,304,000. In "FirstOfEqualSizes" both offers are 1280x720 and the
// first stays. An empty list gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatPreference,
    ::testing::Values(
        PreferenceCase{"FirstOf1080pAmongOthers",
                       {{kMjpeg, 1280, 720}, {kYuyv, 1920, 1080}, {kMjpeg, 1920, 1080}},
                       CaptureFormat{kYuyv, 1920, 1080}},
        PreferenceCase{"Only720p", {{kYuyv, 640, 480}, {kYuyv, 1280, 720}},
                       CaptureFormat{kYuyv, 1280, 720}},
        PreferenceCase{"LargestBeats1080pSizedOtherwise",
                       {{kYuyv, 1920, 1200}, {kYuyv, 3840, 2160}},
                       CaptureFormat{kYuyv, 3840, 2160}},
        PreferenceCase{"FirstOfEqualSizes", {{kMjpeg, 1280, 720}, {kYuyv, 1280, 720}},
                       CaptureFormat{kMjpeg, 1280, 720}},
        PreferenceCase{"Nothing", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(V4l2Cameras, ListsCaptureNodesByTheirStableNameAndSkipsTheRest) {
    FakeV4l2 io;
    const std::vector<CaptureFormat> formats{{kYuyv, 640, 480}};
    // The capture node: its capability word carries the video-capture bit (0x1) that the next
    // node's word lacks, and it has a by-id link.
    io.add({"/dev/video0", "HD Webcam", "usb-1", "usb-Acme_HD_Webcam_42-video-index0", 0x04000001,
            formats});
    // Its metadata node: no video capture capability.
    io.add({"/dev/video1", "HD Webcam", "usb-1", "usb-Acme_HD_Webcam_42-video-index1", 0x04800000,
            formats});
    // An output-only node.
    io.add({"/dev/video2", "Encoder", "platform:enc", "", 0x04000002, formats});
    // A capture node without a by-id link.
    io.add({"/dev/video3", "vivid", "platform:vivid-000", "", 0x04000001, formats});
    // Nodes we may not open: the picture node of a device is still listed.
    io.add({"/dev/video4", "", "", "usb-Locked_Cam-video-index0", 0, formats, EACCES});
    // Both locked nodes fail to open with EACCES, so their capabilities are unknown; the
    // expectation below keeps the index0 link (video4) and leaves out index1 (video5).
    io.add({"/dev/video5", "", "", "usb-Locked_Cam-video-index1", 0, formats, EACCES});

    // Names come from the by-id link when there is one; video3 has none, so its id is bus and card
    // joined by a colon. video4's card is unreadable, so its name falls back to its link and
    // `accessible` is false.
    EXPECT_EQ(v4l2CaptureNodes(io),
              (std::vector<V4l2Node>{
                  {"/dev/video0", "usb-Acme_HD_Webcam_42-video-index0", "HD Webcam", true},
                  {"/dev/video3", "platform:vivid-000:vivid", "vivid", true},
                  {"/dev/video4", "usb-Locked_Cam-video-index0", "usb-Locked_Cam-video-index0",
                   false},
              }));
    // `v4l2Cameras` turns the first listed node into an id and display name pair.
    EXPECT_EQ(v4l2Cameras(io).front(),
              (CaptureDeviceInfo{"usb-Acme_HD_Webcam_42-video-index0", "HD Webcam"}));
}

}  // namespace
}  // namespace quillon
