/*
 * Checks the main window's view over a model run on a hand-stepped loop, with fake picture
 * sources, a fake sound service and a shared frame preview. launchWithView builds the model
 * through the fixture with those dependencies, then makes the view over it and shows it at its
 * size hint; a test sets the catalogue, sound devices, settings or host clock before calling it.
 * The tests drive controls with simulated keys and check the model's state, the labels' text and
 * colour, accessible names and roles, and Tab order.
 */
#include "ui/quillon_view.h"

#include "ui/frame_view.h"
#include "ui/meter_bank.h"
#include "ui/purple_3d.h"
#include "ui/status_dot.h"
#include "ui/theme.h"

#include "offscreen_app.h"
#include "tests/model/fake_sound.h"
#include "tests/model/fake_source.h"
#include "tests/model/model_fixture.h"
#include "tests/receiver/test_receiver.h"

#include <QAccessible>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <algorithm>

namespace quillon {
namespace {

// The window's view over a model on a hand-stepped loop with fake sources.
class QuillonViewTest : public ModelFixture {
protected:
    // The QApplication must exist before any widget is made.
    void SetUp() override { offscreenApp(); }

    void launchWithView() {
        // Every source the model opens is a FakeSource, recorded in order so tests can reach the
        // newest one.
        factories.share = [this](const std::string&, const std::string& name) {
            auto source = std::make_shared<FakeSource>(name);
            sources.push_back(source);
            return source;
        };
        // hostNow is handed over as it stands at launch, so a test that needs a hand clock sets it
        // first.
        launch({}, [this](QuillonModel::Dependencies& deps) {
            deps.framePreview = frameView;
            deps.hostNow = hostNow;
            deps.sound = sound;
        });
        // The view is made after launch, because it needs the model.
        view = std::make_unique<QuillonView>(model, frameView);
        view->resize(view->sizeHint());
        view->show();
    }

    QLabel* label(const char* name) { return view->findChild<QLabel*>(name); }
    QString text(const char* name) { return label(name)->text(); }
    // Uses the widget's own hidden flag, so the answer does not depend on its parents being
    // visible.
    bool shown(const char* name) { return !view->findChild<QWidget*>(name)->isHidden(); }
    Purple3DPicker* picker(const char* name) { return view->findChild<Purple3DPicker*>(name); }

    // Shared between the model, as its frame preview, and the view.
    std::shared_ptr<FrameView> frameView = std::make_shared<FrameView>();
    // Empty unless a test gives the model a clock it steps by hand.
    std::function<uint64_t()> hostNow;
    std::vector<std::shared_ptr<FakeSource>> sources;
    std::shared_ptr<FakeSoundService> sound = std::make_shared<FakeSoundService>();
    std::unique_ptr<QuillonView> view;
};

TEST_F(QuillonViewTest, NoPictureSourcesDisablesThePickerAndSaysSo) {
    launchWithView();
    // With an empty catalogue there is nothing to pick.
    EXPECT_FALSE(picker("picturePicker")->isEnabled());
    EXPECT_EQ(picker("picturePicker")->toolTip(), "Nothing found");
    EXPECT_EQ(text("problem"), QString::fromUtf8("\u26A0 No picture source found. Plug in a capture card."));
    EXPECT_EQ(text("sending"), "Waiting for a destination");
    EXPECT_EQ(view->findChild<StatusDot*>("sendingDot")->colour(), Theme::yellow);
    EXPECT_EQ(text("version"), "Quillon 1.2.6");
}

TEST_F(QuillonViewTest, PickingAPictureWithTheKeyboardChoosesIt) {
    // Two picture sources; the first is chosen at launch.
    catalogue = {{"share:display:1", "Display 1"}, {"share:window:7", "Mixer"}};
    launchWithView();
    Purple3DPicker* pictures = picker("picturePicker");
    EXPECT_TRUE(pictures->isEnabled());
    EXPECT_EQ(pictures->toolTip(), "Display 1");
    EXPECT_FALSE(shown("problem"));
    EXPECT_EQ(text("problem"), "");

    pictures->setFocus();
    // Down moves to the next source, which the model opens as a new FakeSource under that name.
    QTest::keyClick(pictures, Qt::Key_Down);
    EXPECT_EQ(model->deviceID(), "share:window:7");
    EXPECT_EQ(pictures->toolTip(), "Mixer");
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sources.back()->deviceName(), "Mixer");
}

TEST_F(QuillonViewTest, MetersFollowTheSoundChosenInTheSoundPicker) {
    // Studio Interface's entry carries 4 where Desk Mic's carries 1, and the bank shows 4 strips
    // once it is chosen.
    sound->deviceList = {{1, "Desk Mic", 1, 0, 48000}, {2, "Studio Interface", 4, 0, 48000}};
    // The stored choice is "None", so the window starts with no sound.
    settings().set("quillonSound", "None");
    launchWithView();
    auto* meters = view->findChild<MeterBank*>("meters");
    EXPECT_TRUE(meters->parentWidget()->isHidden()) << "no sound, no meter row";
    EXPECT_FALSE(text("instructions").contains("(and the sound)"));

    Purple3DPicker* sounds = picker("soundPicker");
    std::vector<QString> listed;
    for (int i = 0; i < sounds->count(); ++i) listed.push_back(sounds->itemText(i));
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Studio Interface"), listed.end());
    sounds->setFocus();
    // Steps down until the model has chosen Studio Interface or the list ends.
    while (model->soundInput() != "Studio Interface" && sounds->currentIndex() + 1 < sounds->count()) {
        QTest::keyClick(sounds, Qt::Key_Down);
    }
    ASSERT_EQ(model->soundInput(), "Studio Interface");
    EXPECT_EQ(sounds->toolTip(), "Studio Interface");
    EXPECT_TRUE(text("instructions").contains("(and the sound)"));
    EXPECT_FALSE(meters->parentWidget()->isHidden());
    EXPECT_EQ(meters->strips(), 4);

    sound->play(1.0f);
    // One meter period on the loop, so the model computes levels from the played sound.
    loop.advance(QuillonModel::kMeterSeconds);
    // The bars glide, so the test waits in real time, up to 5 seconds, for the first bar to reach
    // the model's level.
    ASSERT_TRUE(QTest::qWaitFor([&] { return meters->shownLevel(0) == model->levels()[0]; }, 5000));
    EXPECT_GT(meters->shownLevel(3), 0.9f);
}

TEST_F(QuillonViewTest, SendingLineFollowsTheReceivers) {
    launchWithView();
    // A receiver connected to the model's server; once it subscribes, the model counts one
    // listener and the line turns green.
    TestReceiver receiver(model->server().port());
    ASSERT_TRUE(receiver.next());
    receiver.send(QuillonWire::Kind::subscribe, {3});
    ASSERT_TRUE(tickUntil([&] { return model->listeners() == 1; }));
    EXPECT_EQ(text("sending"), "Sending picture and sound to 1 destination");
    EXPECT_EQ(view->findChild<StatusDot*>("sendingDot")->colour(), Theme::green);
}

TEST_F(QuillonViewTest, QualityStepsByFiveBetweenFiveAndSixty) {
    launchWithView();
    auto* quality = view->findChild<QSpinBox*>("quality");
    // Starts at 20; one Up gives 25.
    EXPECT_EQ(quality->text(), "20 Mbps");
    quality->setFocus();
    QTest::keyClick(quality, Qt::Key_Up);
    EXPECT_EQ(model->bitrateMbps(), 25);
    // Twenty steps down from 25 stop at the floor of 5, and twenty steps up from 5 stop at the
    // ceiling of 60.
    for (int i = 0; i < 20; ++i) QTest::keyClick(quality, Qt::Key_Down);
    EXPECT_EQ(model->bitrateMbps(), 5);
    for (int i = 0; i < 20; ++i) QTest::keyClick(quality, Qt::Key_Up);
    EXPECT_EQ(model->bitrateMbps(), 60);
    EXPECT_EQ(quality->toolTip().toStdString(),
              "How much the picture is compressed on its way over the network. 20 is close to the "
              "original on a wired network.");
}

TEST_F(QuillonViewTest, HiddenNoteIsYellowOnlyWithAWarning) {
    catalogue = {{"share:display:1", "Display 1"}};
    uint64_t now = 0;
    // The test's clock counts nanoseconds and moves only when hideFor moves it.
    hostNow = [&] { return now; };
    launchWithView();
    EXPECT_TRUE(label("hiddenNote")->isHidden());
    // Hides the preview, moves the clock on, sets the newest source's frame total and shows the
    // preview again, which sets the note.
    auto hideFor = [&](double seconds, int64_t frames) {
        model->updatePreviewVisibility(false);
        now += uint64_t(seconds * 1e9);
        sources.back()->set(Stats{.frames = frames});
        model->updatePreviewVisibility(true);
    };
    hideFor(4, 120);
    // 120 frames over 4 seconds give 30.0 a second; the next call keeps the total at 120, so 3
    // seconds pass with no new frames, which gives 0.0 and the yellow warning.
    EXPECT_EQ(text("hiddenNote"), "While hidden (4 s): 30.0 pictures a second from Display 1");
    EXPECT_EQ(label("hiddenNote")->palette().color(QPalette::WindowText), Theme::secondaryLabel);
    hideFor(3, 120);
    EXPECT_EQ(text("hiddenNote"), QString::fromUtf8("While hidden (3 s): 0.0 pictures a second from Display 1 \u26A0 it stopped"));
    EXPECT_EQ(label("hiddenNote")->palette().color(QPalette::WindowText), Theme::yellow);
}

// What a screen reader says a control is: its name, or, where the bridge names a control by its
// value (pickers on AT-SPI), the label it is labelled by.
QString labelOf(QAccessibleInterface* control) {
    // A label relation, when there is one, names the control ahead of the control's own name.
    const auto labels = control->relations(QAccessible::Label);
    if (!labels.isEmpty()) return labels.front().first->text(QAccessible::Name);
    return control->text(QAccessible::Name);
}

TEST_F(QuillonViewTest, ControlsHaveAccessibleNamesAndRoles) {
    catalogue = {{"share:display:1", "Display 1"}};
    launchWithView();
    struct Expect {
        const char* object;
        QAccessible::Role role;
        const char* name;
    };
    for (const Expect& e : {Expect{"picturePicker", QAccessible::ComboBox, "Picture"},
                            Expect{"soundPicker", QAccessible::ComboBox, "Sound"},
                            Expect{"quality", QAccessible::SpinBox, "Quality"},
                            Expect{"hide", QAccessible::Button, "Hide"},
                            Expect{"meters", QAccessible::Client, "Sound levels"},
                            Expect{"preview", QAccessible::Client, "Preview"}}) {
        // Each control is found by its object name.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(view->findChild<QWidget*>(e.object));
        ASSERT_NE(a, nullptr) << e.object;
        EXPECT_EQ(a->role(), e.role) << e.object;
        EXPECT_EQ(labelOf(a).toStdString(), e.name) << e.object;
    }
    QAccessibleInterface* hide = QAccessible::queryAccessibleInterface(view->findChild<QWidget*>("hide"));
    // The hide button also carries a description, besides its name.
    EXPECT_TRUE(hide->text(QAccessible::Description).startsWith("Hide this window"));
}

TEST_F(QuillonViewTest, TabGoesThroughTheControlsTopToBottom) {
    catalogue = {{"share:display:1", "Display 1"}};
    launchWithView();
    picker("picturePicker")->setFocus();
    // The order starts with the focused picture picker; three Tabs should reach the sound picker,
    // quality and hide in turn.
    std::vector<QString> order{view->focusWidget()->objectName()};
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(view->focusWidget(), Qt::Key_Tab);
        order.push_back(view->focusWidget()->objectName());
    }
    EXPECT_EQ(order, (std::vector<QString>{"picturePicker", "soundPicker", "quality", "hide"}));
}

}  // namespace
}  // namespace quillon
