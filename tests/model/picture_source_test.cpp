/*
 * Checks how the model turns the "quillonDevice" setting into a picture source: which factory it
 * calls with which arguments, when it starts, stops or restarts a source, what problem or info
 * line it shows, and when the pipeline encodes. Each test fills the fixture's factories and
 * catalogue and writes the setting before `launch`, so the model finds the choice at start. Loop
 * time is stepped by hand, so the three-second checks run only when a test advances the loop past
 * them.
 */
#include "base/app_error.h"
#include "fake_source.h"
#include "model_fixture.h"
#include "recording_encoders.h"
#include "tests/receiver/test_receiver.h"
#include "tests/support/synthetic_pattern.h"

namespace quillon {
namespace {

using PictureSourceTest = ModelFixture;

// Factories that make fake sources and note how they were asked.
struct MadeSources {
    // One string per factory call, in call order; `made` holds the returned sources in the same
    // order, so `made.back()` is the source the latest call returned.
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<FakeSource>> made;

    // Keeps its own reference to each source, so a test can still inspect a source after the model
    // has let go of it.
    std::shared_ptr<FakeSource> make(std::string call, std::string name, bool snaps = false) {
        calls.push_back(std::move(call));
        made.push_back(std::make_shared<FakeSource>(std::move(name), snaps));
        return made.back();
    }

    // Every factory captures `this`, so the MadeSources must outlive any model launched with these
    // factories.
    SourceFactories factories() {
        SourceFactories f;
        // Only this factory makes a source that snaps to timecode frames; the greeting test
        // expects the timing flag set for it.
        f.videoMonitor = [this] { return make("protools", "Pro Tools Video window", true); };
        // The call string records both the identifier and the name the model passes, so the cases
        // show where the name came from.
        f.share = [this](const std::string& id, const std::string& name) {
            return make("share " + id + " / " + name, name);
        };
        f.deckLink = [this](const std::string& device) { return make("decklink " + device, device); };
        f.captureDevice = [this](const std::string& id) { return make("camera " + id, id); };
        return f;
    }
};

// The window's name comes from its catalogue entry; the display is not in the catalogue and is
// named "the screen"; the DeckLink device keeps everything after its prefix, commas and brackets
// included; an identifier with none of these prefixes goes whole to the camera factory.
TEST_F(PictureSourceTest, EachIdentifierFormMakesItsKindOfSource) {
    const struct {
        std::string id;
        std::vector<VideoSource> catalogue;
        std::string call;
    } cases[] = {
        {"screen:protools-video", {}, "protools"},
        {"share:window:7", {{"share:window:7", "Editor — Session"}}, "share share:window:7 / Editor — Session"},
        {"share:display:3", {}, "share share:display:3 / the screen"},
        {"decklink-in:Mini Recorder, 4K (2)", {}, "decklink Mini Recorder, 4K (2)"},
        {"usb-0000:00:14.0-1", {}, "camera usb-0000:00:14.0-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        MadeSources sources;
        factories = sources.factories();
        catalogue = c.catalogue;
        settings().set("quillonDevice", c.id);
        launch();
        // Asserted first because `back()` on an empty vector is undefined.
        ASSERT_FALSE(sources.calls.empty());
        EXPECT_EQ(sources.calls.back(), c.call);
        EXPECT_EQ(model->capture(), sources.made.back().get());
        EXPECT_EQ(sources.made.back()->starts, 1);
        EXPECT_EQ(model->problem(), "");
        // The model's factories point at this iteration's `sources`; dropping the model here keeps
        // them from pointing at a destroyed object once the loop body ends.
        model.reset();
    }
}

// Builds the expected greeting payload: a leading byte 2, the timing flag as 0 or 1, then the
// name's bytes with no length or terminator.
std::vector<uint8_t> hello(bool screenTiming, const std::string& name) {
    std::vector<uint8_t> payload{2, uint8_t(screenTiming ? 1 : 0)};
    payload.insert(payload.end(), name.begin(), name.end());
    return payload;
}

TEST_F(PictureSourceTest, NewReceiversHearTheNameAndTimingOfTheRunningSource) {
    MadeSources sources;
    factories = sources.factories();
    settings().set("quillonDevice", "screen:protools-video");
    launch();
    TestReceiver first(model->server().port());
    auto greeting = first.next();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->payload, hello(true, "Pro Tools Video window"));

    // The source found what it captures, and its name with it: receivers from then on hear it.
    sources.made.back()->rename("Xjadeo video monitor");
    // The later receiver connects only after half a second of loop time, so the model has had a
    // tick to see the new name; what the first receiver hears afterwards is not checked.
    loop.advance(0.5);
    TestReceiver later(model->server().port());
    greeting = later.next();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->payload, hello(true, "Xjadeo video monitor"));
}

TEST_F(PictureSourceTest, ChoosingAnotherSourceStopsTheRunningOne) {
    MadeSources sources;
    factories = sources.factories();
    settings().set("quillonDevice", "screen:protools-video");
    launch();
    auto first = sources.made.back();
    // No loop step comes between the switch and the checks, so the old source is stopped and the
    // new one made during the call itself.
    model->setDeviceID("usb-cam");
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(model->capture(), sources.made.back().get());
}

// A denied access shows its own sentence even though opening would succeed; with access granted,
// the factory's AppError sentence becomes the problem. Neither case leaves a capture.
TEST_F(PictureSourceTest, CameraThatCannotBeUsedShowsWhy) {
    const struct {
        CameraAccess access;
        bool opens;
        std::string problem;
    } cases[] = {
        {CameraAccess::denied, true,
         "Video access is off for Quillon. Add your user to the video group, then log in again."},
        {CameraAccess::authorized, false, "The capture card isn't connected."},
    };
    for (const auto& c : cases) {
        // Cleared each round so no factory from the previous case stays set; the lambdas capture
        // `c` by reference and are used only while this iteration runs.
        factories = {};
        factories.cameraAccess = [&](const std::string&) { return c.access; };
        factories.captureDevice = [&](const std::string& id) -> std::shared_ptr<VideoFrameSource> {
            if (!c.opens) throw AppError("The capture card isn't connected.");
            return std::make_shared<FakeSource>(id);
        };
        settings().set("quillonDevice", "usb-cam");
        launch();
        EXPECT_EQ(model->problem(), c.problem);
        EXPECT_EQ(model->capture(), nullptr);
        model.reset();
    }
}

TEST_F(PictureSourceTest, ChosenDeviceThatAppearsLaterIsStartedWithinThreeSeconds) {
    bool connected = false;
    factories.captureDevice = [&](const std::string& id) -> std::shared_ptr<VideoFrameSource> {
        if (!connected) throw AppError("The capture card isn't connected.");
        return std::make_shared<FakeSource>(id);
    };
    settings().set("quillonDevice", "usb-cam");
    launch();
    EXPECT_EQ(model->problem(), "The capture card isn't connected.");

    loop.advance(3.0);
    EXPECT_EQ(model->capture(), nullptr) << "not listed: not retried";

    // Both change together: the factory now succeeds and the catalogue lists the identifier, which
    // the assertion message above ties to retrying.
    connected = true;
    catalogue = {{"usb-cam", "USB Capture HDMI"}};
    loop.advance(3.0);
    ASSERT_NE(model->capture(), nullptr);
    EXPECT_EQ(model->problem(), "");
}

TEST_F(PictureSourceTest, ADeviceThatWentSaysSoAndIsStartedAgainOnceListed) {
    std::vector<std::shared_ptr<FakeSource>> made;
    // Every source gets the same name whatever identifier is asked for, so only the count in
    // `made` tells a restart apart.
    factories.captureDevice = [&](const std::string& id) {
        made.push_back(std::make_shared<FakeSource>("USB Capture HDMI"));
        return made.back();
    };
    catalogue = {{"usb-cam", "USB Capture HDMI"}};
    settings().set("quillonDevice", "usb-cam");
    launch();
    ASSERT_EQ(made.size(), 1u);
    // The stats are not empty, and in InfoLineForms a running source with stats shows them even
    // beside a status; here the ended source's status is the info line instead.
    made[0]->set({1920, 1080, 30, 90, 0, 1});
    made[0]->end("Can't find that video source. Is the capture card plugged in?");
    catalogue = {};
    loop.advance(3.0);
    EXPECT_EQ(model->info(), "Can't find that video source. Is the capture card plugged in?");
    EXPECT_EQ(made.size(), 1u) << "not listed: not restarted";

    catalogue = {{"usb-cam", "USB Capture HDMI"}};
    loop.advance(3.0);
    ASSERT_EQ(made.size(), 2u);
    // The ended source is stopped once before its replacement starts.
    EXPECT_EQ(made[0]->stops, 1);
    EXPECT_EQ(made[1]->starts, 1);
    EXPECT_EQ(model->capture(), made[1].get());
}

// The desktop's own dialog cancelled, or its sharing stopped by the user: the 3-second checks do
// not ask again; picking the choice again does.
TEST_F(PictureSourceTest, ASourceTheUserEndedWaitsToBePickedAgain) {
    std::vector<std::shared_ptr<FakeSource>> made;
    factories.share = [&](const std::string&, const std::string& name) {
        made.push_back(std::make_shared<FakeSource>(name));
        made.back()->restartsByItself = false;
        return made.back();
    };
    catalogue = {{"share:portal", "a window or display (the desktop asks)"}};
    settings().set("quillonDevice", "share:portal");
    launch();
    ASSERT_EQ(made.size(), 1u);
    made[0]->set({1280, 720, 30, 90, 0, 1});
    made[0]->end("The desktop stopped the sharing. Choose the Picture again to share again.");
    // Nine seconds spans three of the three-second checks, and none of them makes a new source.
    loop.advance(9.0);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(model->info(), "The desktop stopped the sharing. Choose the Picture again to share again.");

    // Choosing the same identifier again counts as picking it, so a second source is made and
    // started.
    model->setDeviceID("share:portal");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1]->starts, 1);
}

// Size and rate show whenever stats are present, even beside a status; a dropped count is added
// only when it is not zero; the rate is shown with two decimals in every case, so 0.5 reads 0.50;
// empty stats fall back to the status, then to a waiting line with the device's name.
TEST_F(PictureSourceTest, InfoLineForms) {
    const struct {
        Stats stats;
        std::string status;
        std::string info;
    } cases[] = {
        {{1920, 1080, 29.97, 10, 0, 1}, "", "1920\u00d71080 \u00b7 29.97 fps"},
        {{1920, 1080, 29.97, 10, 3, 1}, "", "1920\u00d71080 \u00b7 29.97 fps \u00b7 3 dropped"},
        {{640, 480, 0.5, 2, 0, 1}, "No signal", "640\u00d7480 \u00b7 0.50 fps"},
        {{}, "No signal", "No signal"},
        {{}, "", "Waiting for a picture from USB Capture HDMI\u2026"},
    };
    std::shared_ptr<FakeSource> source;
    factories.captureDevice = [&](const std::string&) {
        source = std::make_shared<FakeSource>("USB Capture HDMI");
        return source;
    };
    settings().set("quillonDevice", "usb-cam");
    launch();
    // One source serves every case; each change is followed by one tick so the model reads the new
    // stats and status before the check.
    for (const auto& c : cases) {
        source->set(c.stats, c.status);
        loop.advance(QuillonModel::kTickSeconds);
        EXPECT_EQ(model->info(), c.info);
    }
}

TEST_F(PictureSourceTest, PipelineEncodesOnlyWhileAReceiverWantsThePicture) {
    RecordingEncoders encoders;
    makeEncoder = encoders.factory();
    std::shared_ptr<FakeSource> source;
    factories.captureDevice = [&](const std::string&) {
        source = std::make_shared<FakeSource>("Camera");
        return source;
    };
    settings().set("quillonDevice", "usb-cam");
    launch();
    auto pool = PixelBufferPool::make(320, 240, PixelFormat::nv12);
    auto picture = pool->draw();
    drawSyntheticPattern(*picture, 0);

    // Nobody has subscribed yet, so this picture builds no encoder.
    source->push(picture, 1);
    EXPECT_TRUE(encoders.built().empty()) << "nobody watches";

    auto receiver = std::make_unique<TestReceiver>(model->server().port());
    // The first message is the greeting, which is discarded.
    ASSERT_TRUE(receiver->next());
    receiver->send(QuillonWire::Kind::subscribe, {1});
    // The subscription travels through the server's queue, so the loop is ticked with real pauses
    // until the model counts the listener.
    ASSERT_TRUE(tickUntil([&] { return model->listeners() == 1; }));
    source->push(picture, 2);
    auto frame = receiver->next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, QuillonWire::Kind::frame);
    EXPECT_EQ(frame->payload[8], 1) << "the first picture is a keyframe";
    ASSERT_EQ(encoders.built().size(), 1u);

    // Closing the receiver drops the listener count back to zero, and later pictures build no
    // encoder.
    receiver.reset();
    ASSERT_TRUE(tickUntil([&] { return model->listeners() == 0; }));
    source->push(picture, 3);
    EXPECT_EQ(encoders.built().size(), 1u) << "inactive again: no new encoder";
}

}  // namespace
}  // namespace quillon
