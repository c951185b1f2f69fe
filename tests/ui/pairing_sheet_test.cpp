// The pairing sheet with simulated keys, against tv-sim's side of pairing on loopback.
#include "ui/apple_tv_row.h"
#include "ui/pairing_sheet.h"

#include "roster_view.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>

namespace quillon {
namespace {

// The fixture pairs against box, tv-sim's side of pairing, which the sheet reaches through the
// port it is announced on.
class PairingSheetTest : public RosterView {
protected:
    // Presses the nearby box's button from the keyboard and waits for the number field.
    void openSheet() {
        launchView();
        // Announced at the box's own port, so the pairing started from the sheet reaches it.
        announce("Kitchen", box.port(), "TV-KITCHEN");
        ASSERT_TRUE(until([&] { return find("newTV") != nullptr; }));
        QWidget* button = find("newTV");
        button->setFocus();
        // Return presses the focused button from the keyboard.
        QTest::keyClick(button, Qt::Key_Return);
        ASSERT_TRUE(until([&] { return sheet() != nullptr; }));
        // The box chooses its number once pairing starts, so the test waits for both the number
        // and the field.
        ASSERT_TRUE(until([&] { return !box.number().empty() && field()->isVisible(); }));
    }

    // Null while no sheet is open, which lets tests wait for the sheet to close.
    PairingSheet* sheet() const { return view->appleTVRow()->sheet(); }
    QLineEdit* field() const { return sheet()->findChild<QLineEdit*>("number"); }
    bool wrongShown() const { return sheet()->findChild<QLabel*>("wrongNumber")->isVisible(); }
    // True once the model's pairing step is paired.
    bool paired() const { return model->pairingStep().kind == PairingStep::Kind::paired; }
    // A four-digit number that is not the box's.
    QString wrongNumber() { return box.number() == "1111" ? "2222" : "1111"; }

    // The box's number is read by the tests to type the right or a wrong number.
    RecordingBox box;
};

TEST_F(PairingSheetTest, OpensModalOnTheWindowWithTheNumberFieldFocused) {
    openSheet();
    EXPECT_EQ(sheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet()->parentWidget(), view.get());
    EXPECT_EQ(QApplication::focusWidget(), field());
    EXPECT_EQ(sheet()->findChild<QLabel*>("sheetName")->text(), "Kitchen");
    EXPECT_EQ(sheet()->findChild<QLabel*>("prompt")->text(), "Type the number showing on Kitchen");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(field());
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_EQ(a->text(QAccessible::Name), "Number");
}

TEST_F(PairingSheetTest, LettersAreDroppedAndTheFourthDigitSubmits) {
    openSheet();
    const QString number = QString::fromStdString(box.number());
    // Two digits and a letter: the letter never reaches the field.
    QTest::keyClicks(field(), number.left(2) + "x");
    EXPECT_EQ(field()->text(), number.left(2)) << "the letter goes at once";
    // The fourth digit submits without Enter.
    QTest::keyClicks(field(), number.mid(2));
    ASSERT_TRUE(until([&] { return paired(); }));
    // Exactly one delivery reached the box.
    EXPECT_EQ(box.delivered().size(), 1u);
    EXPECT_EQ(sheet()->findChild<QLabel*>("isWatching")->text(), "Kitchen is watching.");
    EXPECT_TRUE(sheet()->findChild<QLabel*>("tick")->isVisible());

    // The model closes the sheet a moment after the success.
    loop.advance(QuillonModel::kSheetCloseSeconds);
    EXPECT_TRUE(until([&] { return sheet() == nullptr; }));
    EXPECT_EQ(model->pairedTVs().size(), 1u);
}

TEST_F(PairingSheetTest, PastingFiveDigitsSubmitsTheFirstFour) {
    openSheet();
    const QString number = QString::fromStdString(box.number());
    // For a number such as 1234 the clipboard holds "1 2 34 7": spaces are dropped, leaving five
    // digits, and only the first four are submitted.
    QApplication::clipboard()->setText(number.left(1) + " " + number.mid(1, 1) + " " + number.mid(2) + " 7");
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(until([&] { return paired(); }));
    EXPECT_EQ(box.delivered().size(), 1u);
}

// An input method may type full-width digits; they are the same number.
TEST_F(PairingSheetTest, FullWidthDigitsArePairedAsTheirNumber) {
    openSheet();
    QString fullWidth;
    // U+FF10 is the full-width zero, so digit d becomes U+FF10 + d.
    for (const char digit : box.number()) fullWidth += QChar(char16_t(0xFF10 + (digit - '0')));
    // Committed as an input method's text, not as key presses.
    QInputMethodEvent typed;
    typed.setCommitString(fullWidth);
    QApplication::sendEvent(field(), &typed);
    EXPECT_EQ(field()->text(), QString::fromStdString(box.number())) << "as the digits the box compares";
    ASSERT_TRUE(until([&] { return paired(); }));
    EXPECT_EQ(box.delivered().size(), 1u);
}

TEST_F(PairingSheetTest, ARefusedNumberEmptiesTheFieldAndSaysSoUntilTheNextKey) {
    openSheet();
    // The fourth digit submits the wrong number, and the refusal empties the field.
    QTest::keyClicks(field(), wrongNumber());
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_TRUE(wrongShown());
    EXPECT_EQ(sheet()->findChild<QLabel*>("wrongNumber")->text(),
              "That's not the number. Check the TV and try again.");
    // Still refused a moment later: the pairing's own steps do not take the line away.
    for (int i = 0; i < 20; ++i) {
        // Runs the pairing's pending steps with short real pauses between them.
        loop.runPending();
        QTest::qWait(5);
    }
    EXPECT_TRUE(wrongShown());

    // Any next key hides the refusal line, and a digit is still typed.
    QTest::keyClick(field(), Qt::Key_5);
    EXPECT_FALSE(wrongShown());
    EXPECT_EQ(field()->text(), "5");
    // A letter is a key too.
    QTest::keyClick(field(), Qt::Key_Backspace);
    QTest::keyClicks(field(), wrongNumber());
    ASSERT_TRUE(wrongShown());
    // A letter is dropped from the field but still hides the line, so the field stays empty.
    QTest::keyClick(field(), Qt::Key_Q);
    EXPECT_FALSE(wrongShown());
    EXPECT_EQ(field()->text(), "");
}

TEST_F(PairingSheetTest, ThreeRefusedNumbersFailAndTryAgainStartsOver) {
    openSheet();
    // Each four-digit wrong number is one refusal; the third ends the pairing as failed.
    for (int i = 0; i < 3; ++i) QTest::keyClicks(field(), wrongNumber());
    ASSERT_TRUE(until([&] { return model->pairingStep().kind == PairingStep::Kind::failed; }));
    auto* failure = sheet()->findChild<QLabel*>("failure");
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text(), "The number didn't match three times. Try again from the start.");
    // On failure the number field is hidden.
    EXPECT_FALSE(field()->isVisible());

    auto* again = sheet()->findChild<QAbstractButton*>("tryAgain");
    again->setFocus();
    QTest::keyClick(again, Qt::Key_Space);
    ASSERT_TRUE(until([&] { return model->pairingStep().kind == PairingStep::Kind::waitingForNumber; }));
    EXPECT_FALSE(failure->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), field()) << "the field takes the focus again";
    // The restarted pairing takes the box's number as before.
    QTest::keyClicks(field(), QString::fromStdString(box.number()));
    EXPECT_TRUE(until([&] { return paired(); }));
}

TEST_F(PairingSheetTest, EscapeCancelsThePairing) {
    openSheet();
    // Escape cancels the pairing right away; the sheet itself goes on later events.
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_FALSE(model->pairingWith());
    EXPECT_EQ(model->pairingClient(), nullptr);
    EXPECT_TRUE(until([&] { return sheet() == nullptr; }));
    // A cancelled pairing remembers no box.
    EXPECT_TRUE(model->pairedTVs().empty());
}

}  // namespace
}  // namespace quillon
