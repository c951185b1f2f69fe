/*
 * Checks the model's launch and picture-source handling on a fixture whose `catalogue` field lists
 * the sources the model finds, with a loop advanced by hand. Parameterised suites cover which
 * source first launch picks and stores, which stored bitrates survive, and that assigning a value
 * equal to the current one rewrites its setting without notifying. The single tests follow the
 * three-second rebuild of the source list, an observer that hears only real changes, and how an
 * empty or vanished choice behaves across rebuilds.
 */
#include <optional>

#include "model_fixture.h"

namespace quillon {
namespace {

using Property = QuillonModel::Property;
using QuillonModelTest = ModelFixture;

const VideoSource kProTools{"screen:protools-video", "Pro Tools Video window"};
const VideoSource kDeckLink{"decklink-in:DeckLink Mini Recorder 4K", "DeckLink Mini Recorder 4K"};
const VideoSource kCamera{"usb-0000:00:14.0-1", "USB Capture HDMI"};
const VideoSource kEditorWindow{"share:window:4194311", "Editor — Session.ptx"};

// One first-launch scenario: the offered sources, an optional quillonDevice written before launch,
// and the device ID and problem line the model must end with; an empty `chosen` means no source
// was picked.
struct FirstLaunchCase {
    const char* name;
    std::vector<VideoSource> catalogue;
    std::optional<std::string> stored;
    std::string chosen;
    std::string problem;
};

// Test names come from the cases' names; print the same so ctest lists them readably.
void PrintTo(const FirstLaunchCase& c, std::ostream* os) { *os << c.name; }

class FirstLaunch : public ModelFixture, public ::testing::WithParamInterface<FirstLaunchCase> {};

TEST_P(FirstLaunch, ChoosesAndStoresThePicture) {
    const FirstLaunchCase& c = GetParam();
    catalogue = c.catalogue;
    // Only cases with a stored choice write the key, so the others exercise the model's own pick.
    if (c.stored) settings().set("quillonDevice", *c.stored);
    launch();

    // At launch devices() is exactly the catalogue, even in StoredChoiceNotListedIsKept, where the
    // kept camera ID is not in it.
    EXPECT_EQ(model->devices(), c.catalogue);
    EXPECT_EQ(model->deviceID(), c.chosen);
    EXPECT_EQ(model->problem(), c.problem);
    EXPECT_EQ(model->info(), "");
    // Flushing first makes pending writes reach the file; when no file exists at all, an empty
    // object is checked instead, so the no-choice case still passes.
    settings().flush();
    const nlohmann::json onDisk =
        std::filesystem::exists(settingsPath()) ? settingsOnDisk() : nlohmann::json::object();
    // With nothing chosen the key must stay unwritten, not be stored as an empty string.
    if (c.chosen.empty()) {
        EXPECT_FALSE(onDisk.contains("quillonDevice"));
    } else {
        EXPECT_EQ(onDisk.value("quillonDevice", ""), c.chosen);
    }
}

// DeckLinkBeatsTheProToolsWindow lists the Pro Tools window first yet expects the DeckLink input,
// so the pick does not follow list order. The two stored cases show a stored ID wins over that
// pick, even when the catalogue no longer lists it.
INSTANTIATE_TEST_SUITE_P(
    Model, FirstLaunch,
    ::testing::Values(
        FirstLaunchCase{"NoSourceAtAll",
                        {},
                        std::nullopt,
                        "",
                        "No picture source found. Plug in a capture card."},
        FirstLaunchCase{"OnlyTheProToolsWindow", {kProTools}, std::nullopt, kProTools.id, ""},
        FirstLaunchCase{"DeckLinkBeatsTheProToolsWindow",
                        {kProTools, kDeckLink, kCamera},
                        std::nullopt,
                        kDeckLink.id,
                        ""},
        FirstLaunchCase{
            "StoredChoiceIsKept", {kProTools, kDeckLink}, kProTools.id, kProTools.id, ""},
        FirstLaunchCase{"StoredChoiceNotListedIsKept", {kDeckLink}, kCamera.id, kCamera.id, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuillonModelTest, LaunchPublishesTheNetworkNameAndTheSoundChoiceNone) {
    // The app:* choice is stored before launch so the test can check it is reported back although
    // nothing offers it.
    settings().set("quillonSound", "app:*");
    launch();
    EXPECT_EQ(model->networkName(), "Studio Mac");
    // No sound server is given to this launch, so None is the only choice offered.
    EXPECT_EQ(model->soundChoices(), (std::vector<VideoSource>{{"None", "None"}}));
    EXPECT_EQ(model->soundInput(), "app:*");
    // Without a sound server there is no application to take sound from.
    EXPECT_EQ(model->soundInfo(), "That app isn't open.");
    EXPECT_EQ(model->listeners(), 0);
    EXPECT_EQ(model->soundListeners(), 0);
    // A nonzero port shows the receiver server already has a port when launch returns.
    EXPECT_NE(model->server().port(), 0);
}

struct BitrateCase {
    const char* name;
    // Any JSON value written as quillonBitrate, or nothing when the key stays unwritten.
    std::optional<nlohmann::json> stored;
    int expected;
};

void PrintTo(const BitrateCase& c, std::ostream* os) { *os << c.name; }

class StoredBitrate : public ModelFixture, public ::testing::WithParamInterface<BitrateCase> {};

TEST_P(StoredBitrate, ReadsTwentyUnlessAQualityTheWindowOffers) {
    if (GetParam().stored) settings().set("quillonBitrate", *GetParam().stored);
    launch();
    EXPECT_EQ(model->bitrateMbps(), GetParam().expected);
}

// Only 5, 35 and 60 are kept. Every other value falls back to 20: a wrong type, a fraction, one
// too large for the model, zero or below, an integer between offered steps such as 8, or one above
// the top such as 65.
INSTANTIATE_TEST_SUITE_P(Model, StoredBitrate,
                         ::testing::Values(BitrateCase{"Text", nlohmann::json("20"), 20},
                                           BitrateCase{"Fraction", nlohmann::json(20.5), 20},
                                           BitrateCase{"Boolean", nlohmann::json(true), 20},
                                           BitrateCase{"Absent", std::nullopt, 20},
                                           BitrateCase{"TooLargeForTheModel",
                                                       nlohmann::json(int64_t(1) << 40), 20},
                                           BitrateCase{"Negative", nlohmann::json(-5), 20},
                                           BitrateCase{"Zero", nlohmann::json(0), 20},
                                           BitrateCase{"One", nlohmann::json(1), 20},
                                           BitrateCase{"BetweenSteps", nlohmann::json(8), 20},
                                           BitrateCase{"AboveTheTop", nlohmann::json(65), 20},
                                           BitrateCase{"LargestInt", nlohmann::json(2147483647), 20},
                                           BitrateCase{"Lowest", nlohmann::json(5), 5},
                                           BitrateCase{"Offered", nlohmann::json(35), 35},
                                           BitrateCase{"Highest", nlohmann::json(60), 60}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EqualAssignmentCase {
    const char* key;
    // Sets the property the case names to the value the model already reports.
    void (*assignCurrent)(QuillonModel&);
    // The value that must be found under `key` in the file afterwards.
    nlohmann::json expected;
};

void PrintTo(const EqualAssignmentCase& c, std::ostream* os) { *os << c.key; }

class EqualAssignment : public ModelFixture,
                        public ::testing::WithParamInterface<EqualAssignmentCase> {};

TEST_P(EqualAssignment, StillStoresTheSetting) {
    catalogue = {kDeckLink};
    settings().set("quillonDevice", kDeckLink.id);
    settings().set("quillonSound", "app:*");
    settings().set("quillonBitrate", 35);
    launch();
    // Empties the file after launch, so whatever the later read finds was written by the
    // assignment alone.
    overwriteSettingsOnDisk(nlohmann::json::object());
    std::vector<Property> changed;
    // The observer is set only after launch, so notifications from startup are not counted.
    model->setObserver([&](Property p) { changed.push_back(p); });

    GetParam().assignCurrent(*model);

    // The key is back in the emptied file, so even an unchanged value is written again.
    EXPECT_EQ(settingsOnDisk().value(GetParam().key, nlohmann::json()), GetParam().expected);
    // An equal value is stored but never announced to the observer.
    EXPECT_TRUE(changed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Model, EqualAssignment,
    ::testing::Values(
        EqualAssignmentCase{"quillonDevice", [](QuillonModel& m) { m.setDeviceID(m.deviceID()); },
                            kDeckLink.id},
        EqualAssignmentCase{"quillonSound",
                            [](QuillonModel& m) { m.setSoundInput(m.soundInput()); }, "app:*"},
        EqualAssignmentCase{"quillonBitrate",
                            [](QuillonModel& m) { m.setBitrateMbps(m.bitrateMbps()); }, 35}),
    [](const auto& info) { return std::string(info.param.key); });

// With nothing chosen, the problem line tells whether any source exists; choosing nothing again
// must look again even though the choice did not change.
TEST_F(QuillonModelTest, ChoosingTheSameNothingAgainRestarts) {
    launch();
    ASSERT_EQ(model->problem(), "No picture source found. Plug in a capture card.");
    // A camera appears, but nothing is chosen yet.
    catalogue = {kCamera};
    loop.advance(3.0);
    ASSERT_EQ(model->devices(), catalogue);
    // The three-second rebuild updates the list but leaves the problem line as it was.
    EXPECT_EQ(model->problem(), "No picture source found. Plug in a capture card.");

    // Setting the same empty choice again still makes the model look at the sources again.
    model->setDeviceID("");

    EXPECT_EQ(model->problem(), "");
    // The explicit empty choice is stored as an empty string, unlike first launch, where the key
    // stays unwritten.
    EXPECT_EQ(settingsOnDisk().value("quillonDevice", nlohmann::json()), "");
}

TEST_F(QuillonModelTest, ChosenWindowThatClosedStaysListedUntilAnotherChoice) {
    catalogue = {kEditorWindow, kProTools};
    launch();
    // With the editor window listed before the Pro Tools window, launch picks the editor window.
    ASSERT_EQ(model->deviceID(), kEditorWindow.id);

    catalogue = {kProTools, kDeckLink};
    loop.advance(3.0);
    // The closed window is still chosen, so the rebuilt list keeps it, appended after the sources
    // that exist.
    EXPECT_EQ(model->devices(), (std::vector<VideoSource>{kProTools, kDeckLink, kEditorWindow}));

    model->setDeviceID(kDeckLink.id);
    // Choosing another source does not rebuild the list at once; the closed window stays until the
    // next rebuild.
    EXPECT_EQ(model->devices(), (std::vector<VideoSource>{kProTools, kDeckLink, kEditorWindow}));
    loop.advance(3.0);
    // Once it is no longer chosen, the next rebuild drops it.
    EXPECT_EQ(model->devices(), (std::vector<VideoSource>{kProTools, kDeckLink}));
}

TEST_F(QuillonModelTest, ObserverHearsOnlyChanges) {
    catalogue = {kProTools};
    launch();
    std::vector<Property> changed;
    model->setObserver([&](Property p) { changed.push_back(p); });

    // Two rebuilds with an unchanged catalogue, an equal bitrate and the same device ID must all
    // stay silent.
    loop.advance(6.0);
    model->setBitrateMbps(model->bitrateMbps());
    model->setDeviceID(kProTools.id);
    EXPECT_TRUE(changed.empty());

    model->setBitrateMbps(45);
    catalogue = {kProTools, kCamera};
    loop.advance(3.0);
    // Notifications arrive in the order the changes happened: the bitrate at once, then the device
    // list at the next rebuild.
    EXPECT_EQ(changed, (std::vector<Property>{Property::bitrateMbps, Property::devices}));
    EXPECT_EQ(settingsOnDisk().value("quillonBitrate", 0), 45);
}

TEST_F(QuillonModelTest, SourceListsAreRebuiltEveryThreeSeconds) {
    launch();
    catalogue = {kCamera};
    // At 2.5 seconds no rebuild has run, so the new camera is not listed yet; the extra half
    // second reaches the three-second rebuild.
    loop.advance(2.5);
    EXPECT_TRUE(model->devices().empty());
    loop.advance(0.5);
    EXPECT_EQ(model->devices(), catalogue);
}

}  // namespace
}  // namespace quillon
