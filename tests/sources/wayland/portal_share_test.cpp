// From end to end on a Wayland-style desktop: the model with the program's desktop sources picks
// "the desktop's choice"; the real xdg-desktop-portal asks the test run's backend, which shares a
// PipeWire node of known colours; quillon-probe receives the picture and libavcodec decodes it.
// Last, the same through a real desktop: headless sway shared by xdg-desktop-portal-wlr.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/desktop_sources.h"
#include "sources/screen_capture_texts.h"
#include "sources/screen_share_list.h"
#include "sources/wayland/pipewire_stream.h"
#include "sources/x11/x11_windows.h"
#include "test_portal.h"
#include "tests/support/probed_model.h"

namespace quillon {
namespace {

namespace texts = ScreenCaptureTexts;
constexpr const char* kTokenKey = "quillonPortalToken";

#define QUILLON_REQUIRE_PORTAL()                                                              \
    if (TestPortal::busAddress().empty())                                                     \
    GTEST_SKIP() << "this test run has no ScreenCast portal (xdg-desktop-portal, PipeWire and " \
                    "the test backend start with scripts/test-services.sh when installed)"

class PortalShare : public ProbedModel {
protected:
    // Launches the program's own wiring with the portal's choice listed, on `bus`.
    void launchDesktop(const std::string& bus = TestPortal::busAddress()) {
        PortalChoice portal;
        portal.listed = true;
        portal.busAddress = bus;
        portal.loadToken = [this] { return settings().string(kTokenKey).value_or(""); };
        portal.saveToken = [this](const std::string& token) { settings().set(kTokenKey, token); };
        desktop = std::make_unique<DesktopSources>(loop, makeX11ScreenCaptureService(), makeLinuxV4l2Io(), std::move(portal));
        launch(nullptr, [&](QuillonModel::Dependencies& deps) {
            deps.pictureCatalogue = [&] { return desktop->catalogue(); };
            deps.sources = desktop->factories();
        });
    }

    // Ticks the model until `done` holds, for at most about `seconds` of real time.
    template <typename Done>
    bool waitFor(Done done, int seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            loop.advance(QuillonModel::kTickSeconds);
        }
        return true;
    }

    bool picturesFlow() {
        return waitFor([&] { return model->capture() && model->capture()->stats().frames > 3; });
    }

    // The quadrants, red, green, blue and white, in BT.601 video-range luma.
    void expectQuadrants(const H264Decoder::Picture& picture, int width, int height) {
        ASSERT_EQ(picture.width, width);
        ASSERT_EQ(picture.height, height);
        const auto luma = [&](int x, int y) { return int(picture.luma[size_t(y) * width + x]); };
        EXPECT_NEAR(luma(width / 4, height / 4), 82, 8);
        EXPECT_NEAR(luma(width * 3 / 4, height / 4), 145, 8);
        EXPECT_NEAR(luma(width / 4, height * 3 / 4), 41, 8);
        EXPECT_NEAR(luma(width * 3 / 4, height * 3 / 4), 235, 8);
    }

    std::unique_ptr<DesktopSources> desktop;
};

TEST_F(PortalShare, FirstLaunchAsksOnceAndTheNextResumesWithTheRestoreToken) {
    QUILLON_REQUIRE_PORTAL();
    TestPortal portal;
    portal.setFormat("BGRx");
    const auto before = portal.counts();

    // With no camera or card, the desktop's choice is what a first launch picks.
    launchDesktop();
    ASSERT_EQ(model->deviceID(), ScreenShareList::kPortalID);
    const Probed probed = probe(1, 30);
    if (const auto* picture = firstPicture(probed)) expectQuadrants(*picture, 1280, 720);
    EXPECT_EQ(portal.counts().asked, before.asked + 1);
    const std::string token = settingsOnDisk().value(kTokenKey, "");
    EXPECT_FALSE(token.empty());

    model.reset();
    reopenSettings();
    launchDesktop();
    ASSERT_TRUE(picturesFlow()) << model->info();
    const auto after = portal.counts();
    EXPECT_EQ(after.asked, before.asked + 1) << "the restore token spared the dialog";
    EXPECT_EQ(after.restored, before.restored + 1);
}

class PortalShareFormats : public PortalShare, public ::testing::WithParamInterface<const char*> {};

TEST_P(PortalShareFormats, ProbeDecodesTheDesktopsColours) {
    QUILLON_REQUIRE_PORTAL();
    TestPortal portal;
    portal.setFormat(GetParam());
    launchDesktop();
    const Probed probed = probe(1, 30);
    portal.setFormat("BGRx");
    if (const auto* picture = firstPicture(probed)) expectQuadrants(*picture, 1280, 720);
}

INSTANTIATE_TEST_SUITE_P(Formats, PortalShareFormats, ::testing::Values("RGBx", "NV12", "BGRx-linear-dmabuf"),
                         [](const auto& info) { std::string name = info.param; std::replace(name.begin(), name.end(), '-', '_'); return name; });

TEST_F(PortalShare, PictureInAFormatItCannotTakeSaysSoAndTriesAgain) {
    QUILLON_REQUIRE_PORTAL();
    TestPortal portal;
    portal.setFormat("YUY2");
    launchDesktop();
    const bool said = waitFor([&] { return model->info().starts_with("Screen sharing stopped ("); },
                              int(kNegotiationSeconds) + 20);
    portal.setFormat("BGRx");
    EXPECT_TRUE(said) << model->info();
    EXPECT_TRUE(model->info().ends_with("). Trying again\u2026")) << model->info();
}

TEST_F(PortalShare, DesktopEndingTheSessionEndsTheCaptureUntilPickedAgain) {
    QUILLON_REQUIRE_PORTAL();
    TestPortal portal;
    portal.setFormat("BGRx");
    launchDesktop();
    ASSERT_TRUE(picturesFlow()) << model->info();
    const auto before = portal.counts();

    portal.closeSessions();
    ASSERT_TRUE(waitFor([&] { return model->info() == texts::kPortalClosed; })) << model->info();
    // The status tick's retries do not ask the desktop again by themselves.
    waitFor([] { return false; }, 2);
    EXPECT_EQ(model->info(), texts::kPortalClosed);
    const auto idle = portal.counts();
    EXPECT_EQ(idle.asked + idle.restored, before.asked + before.restored);
    EXPECT_EQ(idle.open, 0u);

    model->setDeviceID(ScreenShareList::kPortalID);
    ASSERT_TRUE(picturesFlow()) << model->info();
    const auto again = portal.counts();
    EXPECT_EQ(again.asked + again.restored, before.asked + before.restored + 1);

    // Another picture: no portal session stays open behind it.
    model->setDeviceID(VideoDevices::kProToolsVideoID);
    EXPECT_TRUE(waitFor([&] { return portal.counts().open == 0; }));
}

TEST_F(PortalShare, CancelledDialogSaysSoAndWaitsToBePickedAgain) {
    QUILLON_REQUIRE_PORTAL();
    TestPortal portal;
    portal.answer(1);
    const auto before = portal.counts();
    launchDesktop();
    ASSERT_TRUE(waitFor([&] { return model->info() == texts::kPortalCancelled; })) << model->info();
    waitFor([] { return false; }, 2);
    EXPECT_EQ(model->info(), texts::kPortalCancelled);
    const auto after = portal.counts();
    EXPECT_EQ(after.asked + after.restored, before.asked + before.restored + 1);
    EXPECT_EQ(after.open, 0u);
}

TEST_F(PortalShare, NoPortalOnTheBusSaysSo) {
    QUILLON_REQUIRE_PORTAL();
    // The test run's main session bus has no portal on it.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    launchDesktop(bus);
    EXPECT_TRUE(waitFor([&] { return model->info() == texts::kNoPortal; })) << model->info();
}

// A portal on the bus that has no ScreenCast: the test's own connection takes the portal's name
// and answers nothing but errors.
TEST_F(PortalShare, APortalWithoutScreenCastSaysSo) {
    QUILLON_REQUIRE_PORTAL();
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    GError* error = nullptr;
    GDBusConnection* impostor = g_dbus_connection_new_for_address_sync(
        bus,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(impostor, nullptr) << error->message;
    GVariant* owned = g_dbus_connection_call_sync(
        impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    launchDesktop(bus);
    EXPECT_TRUE(waitFor([&] { return model->info() == texts::kNoScreenCast; })) << model->info();
    model.reset();
    g_object_unref(impostor);
}

// The test run's headless sway (scripts/lib/wayland-desktop.sh): four foot windows in the same
// quadrants on a 1280x720 output, which xdg-desktop-portal-wlr shares without asking.
TEST_F(PortalShare, SwaysOutputReachesTheProbeAndTheNextLaunchResumesItByItsToken) {
    const char* bus = std::getenv("QUILLON_TEST_WAYLAND_PORTAL_BUS");
    if (!bus || !*bus) {
        const char* why = std::getenv("QUILLON_TEST_WAYLAND_SKIP");
        GTEST_SKIP() << "this test run has no headless sway desktop: "
                     << (why && *why ? why : "scripts/test-services.sh did not start one");
    }
    launchDesktop(bus);
    ASSERT_EQ(model->deviceID(), ScreenShareList::kPortalID);
    const Probed probed = probe(1, 30);
    if (const auto* picture = firstPicture(probed)) expectQuadrants(*picture, 1280, 720);
    const std::string token = settingsOnDisk().value(kTokenKey, "");
    ASSERT_FALSE(token.empty());

    model.reset();
    reopenSettings();
    launchDesktop(bus);
    ASSERT_TRUE(picturesFlow()) << model->info();
    // The portal hands back the token it was offered when it restored the choice stored under it.
    EXPECT_EQ(settingsOnDisk().value(kTokenKey, ""), token);
}

}  // namespace
}  // namespace quillon
