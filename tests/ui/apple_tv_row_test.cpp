// The "Apple TV" row over a model in chosen states: which chips, dots, words and buttons each
// box gets, and what its buttons do.
#include "ui/apple_tv_row.h"
#include "ui/purple_3d.h"
#include "ui/status_dot.h"
#include "ui/theme.h"
#include "ui/tv_chip.h"

#include "roster_view.h"

#include <QAccessible>
#include <QLabel>

namespace quillon {
namespace {

// The id of Den's settings entry, also passed to pairedBefore as the one trusted id, so Den is
// remembered with trust before launch.
constexpr const char* kDenID = "TV-DEN";

// The fixture's helpers first let Qt deliver pending events, then look only at widgets that are
// not hidden.
class AppleTVRowTest : public RosterView {
protected:
    // Widgets made while the window shows appear with Qt's next events.
    TVChip* chip(const std::string& name) const {
        QApplication::processEvents();
        // A chip matches on the text of its "tvName" label, so each chip is expected to carry one;
        // a hidden chip counts as absent.
        for (TVChip* chip : view->findChildren<TVChip*>()) {
            if (!chip->isHidden() && chip->findChild<QLabel*>("tvName")->text().toStdString() == name) return chip;
        }
        // Null when no shown chip has that name, which lets a test both assert that a chip is
        // there and wait until one has gone.
        return nullptr;
    }

    // The texts of every shown "newTV" button, in findChildren order; empty when none is shown.
    std::vector<QString> newTVButtons() const {
        QApplication::processEvents();
        std::vector<QString> labels;
        for (auto* button : view->findChildren<Purple3DButton*>("newTV")) {
            if (!button->isHidden()) labels.push_back(button->text());
        }
        return labels;
    }

};

struct ChipCase {
    const char* name;
    QColor dot;
    const char* state;
    const char* button;  // empty: none
    // Checked only for a chip that has a send button.
    const char* buttonTip;
    const char* chipTip;
};

TEST_F(AppleTVRowTest, ChipsShowEachBoxsStateAndItsButtons) {
    // Den: remembered, watching. Attic: no id, on its connect screen. Loft: remembered, on its
    // connect screen. Shed: not announced.
    pairedBefore({{"Den", "127.0.0.1", 7300, kDenID},
                  {"Attic", "127.0.0.3", 7301, std::nullopt},
                  {"Loft", "127.0.0.4", 7302, "TV-LOFT"},
                  {"Shed", "127.0.0.5", 7303, "TV-SHED"}},
                 kDenID);
    Pairing::Key trust{};
    // Loft also gets remembered trust under its own id, so two of the four boxes are remembered
    // with trust before launch.
    PairingMemory(settings(), credentials).remember("TV-LOFT", "Loft", trust);
    // Launched after the settings are seeded, so the model starts with the four paired boxes.
    launchView();
    // Nothing answers on port 9: the automatic reconnections of the remembered boxes fail and
    // leave them remembered.
    announce("Attic", 9);
    // Attic is announced without an id and Loft with its paired id, which is what leads to their
    // different buttons below.
    announce("Loft", 9, "TV-LOFT");
    // Kitchen's id matches no paired box, so it is offered as a new box.
    announce("Kitchen", 9, "TV-KITCHEN");
    const auto viewer = watch();
    // Each pass advances the model's tick so the status tick hears the viewer; the wait ends once
    // Den watches and Attic, Loft and Kitchen are all nearby.
    ASSERT_TRUE(until([&] {
        loop.advance(QuillonModel::kTickSeconds);
        return model->watchingTVs().count("127.0.0.1") && model->nearbyTVs().size() == 3;
    }));

    // Den watches and gets no button; Attic, announced without an id, must pair with a number;
    // Loft, announced with its id, can be sent to at once; Shed, not announced, is grey with no
    // button.
    for (const ChipCase& c : {
             ChipCase{"Den", Theme::green, "watching", "", "",
                      "Den is receiving straight from this Mac. To stop, press Menu (Back) on the Apple TV."},
             ChipCase{"Attic", Theme::yellow, "choose Watch on it", "Pair (number)",
                      "Pair again with the number it shows (or choose Watch on it)",
                      "Remembered: on Attic, open Baravel and choose Watch, and it gets this Mac's picture and "
                      "sound (no number)."},
             ChipCase{"Loft", Theme::yellow, "on its connect screen", "Send to it",
                      "Send to Loft now (no number: it remembers this Mac)",
                      "Remembered: on Loft, open Baravel and choose Watch, and it gets this Mac's picture and "
                      "sound (no number)."},
             ChipCase{"Shed", Theme::systemGrey, "not watching", "", "",
                      "Remembered: on Shed, open Baravel and choose Watch, and it gets this Mac's picture and "
                      "sound (no number)."},
         }) {
        SCOPED_TRACE(c.name);
        TVChip* shown = chip(c.name);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->findChild<StatusDot*>("tvDot")->colour(), c.dot);
        EXPECT_EQ(shown->findChild<QLabel*>("tvState")->text().toStdString(), c.state);
        EXPECT_EQ(shown->toolTip().toStdString(), c.chipTip);
        auto* send = shown->findChild<Purple3DButton*>("tvSend");
        // An empty button text means the chip must have no send button.
        if (*c.button) {
            ASSERT_NE(send, nullptr);
            EXPECT_EQ(send->text().toStdString(), c.button);
            EXPECT_EQ(send->toolTip().toStdString(), c.buttonTip);
        } else {
            EXPECT_EQ(send, nullptr);
        }
        auto* forget = shown->findChild<QAbstractButton*>("tvForget");
        // Every chip, whatever its state, has a forget button.
        ASSERT_NE(forget, nullptr);
        EXPECT_EQ(forget->text(), QString::fromUtf8("\u2715"));
        EXPECT_EQ(forget->toolTip().toStdString(),
                  std::string("Forget ") + c.name + ": stop sending to it (pairing again needs its number)");
    }
    // Only the box that matches no paired box is offered.
    EXPECT_EQ(newTVButtons(), std::vector<QString>{QString::fromUtf8("\U0001F4FA Kitchen")});
    // Kitchen is the only "newTV" button, so the first one found is its.
    auto* kitchen = find<Purple3DButton>("newTV");
    EXPECT_EQ(kitchen->toolTip().toStdString(),
              "Send to Kitchen: it shows a number; type it here (once: it's remembered after)");
    // With a box offered, the "none waiting" line is not there at all.
    EXPECT_EQ(find("noneWaiting"), nullptr);

    // "✕" forgets its box, from the keyboard.
    QAbstractButton* forgetShed = chip("Shed")->findChild<QAbstractButton*>("tvForget");
    forgetShed->setFocus();
    // Space on the focused button presses it, as a keyboard user would.
    QTest::keyClick(forgetShed, Qt::Key_Space);
    // The four paired boxes become three at once; the chip may go only on later events, hence the
    // wait.
    EXPECT_EQ(model->pairedTVs().size(), 3u);
    EXPECT_TRUE(until([&] { return chip("Shed") == nullptr; }));
}

TEST_F(AppleTVRowTest, NothingPairedAndNothingNearbySaysNoneIsWaiting) {
    launchView();
    // Nothing is paired in the settings and nothing is announced.
    auto* none = find<QLabel>("noneWaiting");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), "None waiting. Open Baravel on the Apple TV, on the same network.");
    EXPECT_TRUE(newTVButtons().empty());

    // A box nearby: its button takes the line's place.
    announce("Kitchen", 9, "TV-KITCHEN");
    ASSERT_TRUE(until([&] { return newTVButtons().size() == 1; }));
    // The line may be either removed or hidden.
    EXPECT_TRUE(find("noneWaiting") == nullptr || find("noneWaiting")->isHidden());
}

TEST_F(AppleTVRowTest, RowControlsHaveNamesRolesAndComeBetweenQualityAndHide) {
    pairedBefore({{"Attic", "127.0.0.3", 7301, std::nullopt}});
    launchView();
    announce("Attic", 9);
    announce("Kitchen", 9, "TV-KITCHEN");
    // The wait also needs Attic's send button, which comes only once Attic is announced and
    // nearby.
    ASSERT_TRUE(until([&] { return model->nearbyTVs().size() == 2 && chip("Attic")->findChild<QWidget*>("tvSend"); }));

    struct Expect {
        QWidget* widget;
        QAccessible::Role role;
        std::string name;
    };
    QWidget* send = chip("Attic")->findChild<QWidget*>("tvSend");
    QWidget* forget = chip("Attic")->findChild<QWidget*>("tvForget");
    QWidget* kitchen = find("newTV");
    // The forget button's accessible name is shorter than its tooltip, and the chip's name joins
    // the box name to its state.
    for (const Expect& e : {Expect{send, QAccessible::Button, "Pair (number)"},
                            Expect{forget, QAccessible::Button, "Forget Attic"},
                            Expect{kitchen, QAccessible::Button, "\U0001F4FA Kitchen"},
                            Expect{chip("Attic"), QAccessible::Client, "Attic, choose Watch on it"}}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(e.widget);
        ASSERT_NE(a, nullptr) << e.name;
        EXPECT_EQ(a->role(), e.role) << e.name;
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), e.name);
    }

    find("quality")->setFocus();
    std::vector<QWidget*> order;
    // Four Tab presses from the quality box should pass through Attic's two buttons and Kitchen's
    // before reaching hide.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{send, forget, kitchen, find("hide")}));
}

}  // namespace
}  // namespace quillon
