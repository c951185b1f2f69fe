/*
 * Tests the list of video sources a user can pick from. A fixed Pro Tools screen-capture entry
 * comes first, then each DeckLink card name from one provider as a "decklink-in:" id with a
 * "(Blackmagic input)" label, then cameras from another provider unchanged. `cameras()` returns
 * only the camera part. A third provider, returning the video monitor currently seen, only
 * relabels the first entry.
 */
#include "sources/video_devices.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

const VideoSource kProTools{"screen:protools-video", "Pro Tools Video window (screen capture)"};

TEST(VideoDevices, WithoutCardsOrCamerasListsOnlyTheProToolsWindow) {
    EXPECT_EQ(VideoDevices().all(), std::vector<VideoSource>{kProTools});
    EXPECT_TRUE(VideoDevices().cameras().empty());

    // Providers that return empty lists give the same single-entry result as a default-constructed
    // VideoDevices.
    VideoDevices empty({[] { return std::vector<std::string>{}; },
                        [] { return std::vector<CaptureDeviceInfo>{}; }});
    EXPECT_EQ(empty.all(), std::vector<VideoSource>{kProTools});
}

TEST(VideoDevices, ListsProToolsThenDeckLinkInputsThenCamerasInProviderOrder) {
    VideoDevices devices({
        [] {
            return std::vector<std::string>{"DeckLink Mini Recorder 4K", "DeckLink Duo (2), #1"};
        },
        [] {
            return std::vector<CaptureDeviceInfo>{{"usb-0000:00:14.0-1", "HD Webcam"},
                                                  {"platform-vivid", "Test Camera"}};
        },
    });
    const std::vector<VideoSource> expected{
        kProTools,
        {"decklink-in:DeckLink Mini Recorder 4K", "DeckLink Mini Recorder 4K (Blackmagic input)"},
        {"decklink-in:DeckLink Duo (2), #1", "DeckLink Duo (2), #1 (Blackmagic input)"},
        {"usb-0000:00:14.0-1", "HD Webcam"},
        {"platform-vivid", "Test Camera"},
    };
    EXPECT_EQ(devices.all(), expected);
    // Entries from index 3 on are the cameras, after the Pro Tools entry and the two cards.
    EXPECT_EQ(devices.cameras(), std::vector<VideoSource>(expected.begin() + 3, expected.end()));
}

TEST(VideoDevices, AsksTheProvidersAgainOnEveryCall) {
    std::vector<std::string> cards;
    // The camera provider is left as an empty function, which must count as no cameras. The card
    // provider reads `cards` by reference, so a change shows on the next `all()`.
    VideoDevices devices({[&] { return cards; }, {}});
    EXPECT_EQ(devices.all().size(), 1u);
    cards.push_back("DeckLink 8K Pro");
    ASSERT_EQ(devices.all().size(), 2u);
    EXPECT_EQ(devices.all()[1].id, "decklink-in:DeckLink 8K Pro");
}

TEST(VideoDevices, TheFirstEntryIsNamedForTheVideoMonitorSeenUnderTheSameIdentifier) {
    const VideoMonitor* seen = nullptr;
    // Only the third provider, the monitor seen, is given; the other two are empty.
    VideoDevices devices({{}, {}, [&] { return seen; }});
    EXPECT_EQ(devices.all(), std::vector<VideoSource>{kProTools});
    // Entry 1 of the monitor table is Xjadeo's, so the first entry keeps its id but takes Xjadeo's
    // label; entry 0 restores the Pro Tools label.
    seen = &VideoMonitors::table()[1];
    EXPECT_EQ(devices.all(), (std::vector<VideoSource>{
                                 {"screen:protools-video", "Xjadeo video monitor (screen capture)"}}));
    seen = &VideoMonitors::table()[0];
    EXPECT_EQ(devices.all(), std::vector<VideoSource>{kProTools});
}

}  // namespace
}  // namespace quillon
