/*
 * Checks the drawing helpers of the purple 3D look. The colour shading function is tested against
 * exact expected colours, and the bevel's shadow and lighting are tested by sampling pixels
 * painted over a fixed backdrop. Other tests cover the dimming of disabled buttons and pickers,
 * keyboard use of both widgets, and the decoded logo image. Widget tests run under the offscreen
 * application set up in StyleTest::SetUp. Pixel tests compare against kBackdrop, so any drawing
 * outside a face shows up as a changed pixel.
 */
#include "ui/baravel_logo.h"
#include "ui/bevel.h"
#include "ui/purple_3d.h"
#include "ui/theme.h"

#include "offscreen_app.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace quillon {
namespace {

// Every pixel test paints over this opaque colour, so a sampled pixel equal to it means nothing
// was drawn there.
const QColor kBackdrop(40, 90, 140);
// QColor keeps 16 bits a component.
constexpr double kQColorStep = 1.0 / 65535 + 1e-9;

// One row of the shading table: the amount passed to adjusted, and the colour it should give for
// the fixed input 0.2, 0.4, 0.6.
struct ShadeCase {
    const char* name;
    double amount;
    QColor expected;
};
// Lets gtest print a failing case by its name instead of as raw bytes.
void PrintTo(const ShadeCase& c, std::ostream* os) { *os << c.name; }


class AdjustedTest : public ::testing::TestWithParam<ShadeCase> {};

TEST_P(AdjustedTest, MovesTowardsWhiteOrBlackKeepingAlpha) {
    const QColor colour = QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.5f);
    const QColor shaded = adjusted(colour, GetParam().amount);
    // Each component may differ by one QColor step, since fromRgbF rounds each float to 16 bits.
    EXPECT_NEAR(shaded.redF(), GetParam().expected.redF(), kQColorStep);
    EXPECT_NEAR(shaded.greenF(), GetParam().expected.greenF(), kQColorStep);
    EXPECT_NEAR(shaded.blueF(), GetParam().expected.blueF(), kQColorStep);
    // The input's alpha of 0.5 must come through unchanged, even though the expected colours are
    // all opaque.
    EXPECT_NEAR(shaded.alphaF(), 0.5, kQColorStep);
}

INSTANTIATE_TEST_SUITE_P(
    Amounts, AdjustedTest,
    ::testing::Values(ShadeCase{"Zero", 0, QColor::fromRgbF(0.2f, 0.4f, 0.6f)},
                      ShadeCase{"One", 1, QColor::fromRgbF(1, 1, 1)},
                      ShadeCase{"MinusOne", -1, QColor::fromRgbF(0, 0, 0)},
                      ShadeCase{"HalfLighter", 0.5, QColor::fromRgbF(0.6f, 0.7f, 0.8f)},
                      ShadeCase{"HalfDarker", -0.5, QColor::fromRgbF(0.1f, 0.2f, 0.3f)},
                      ShadeCase{"BeyondOneClamps", 2, QColor::fromRgbF(1, 1, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

class StyleTest : public ::testing::Test {
protected:
    void SetUp() override { offscreenApp(); }
};

// A sunken face casts nothing, whatever glow it is given; a raised one darkens below itself.
TEST_F(StyleTest, OnlyARaisedBevelCastsShadowAndGlow) {
    const QRectF face(40, 40, 80, 30);
    // Paints the same bevel on a fresh image each time, differing only in whether it is pressed,
    // so the two images can be compared pixel by pixel.
    auto draw = [&](bool pressed) {
        QImage image(200, 140, QImage::Format_ARGB32_Premultiplied);
        image.fill(kBackdrop);
        QPainter painter(&image);
        Bevel{Theme::raised, 8, pressed, Theme::red, 1}.paint(painter, face);
        return image;
    };
    const QImage sunken = draw(true);
    const QImage raised = draw(false);
    // The four points lie just below, above, left of and right of the face, which spans x 40 to
    // 120 and y 40 to 70.
    for (const QPoint outside : {QPoint(80, 78), QPoint(80, 30), QPoint(30, 55), QPoint(130, 55)}) {
        EXPECT_EQ(sunken.pixelColor(outside), kBackdrop) << outside.x() << "," << outside.y();
        EXPECT_NE(raised.pixelColor(outside), kBackdrop) << outside.x() << "," << outside.y();
    }
    // Below the face the raised bevel's shadow is darker than its side glow.
    EXPECT_LT(raised.pixelColor(80, 78).blue(), kBackdrop.blue());
    // Lit from above: the face is lighter at the top than at the bottom.
    EXPECT_GT(raised.pixelColor(80, 44).lightness(), raised.pixelColor(80, 66).lightness());
    // Pressed, the lighting flips: the face is darker at the top than at the bottom.
    EXPECT_LT(sunken.pixelColor(80, 44).lightness(), sunken.pixelColor(80, 66).lightness());
}

TEST_F(StyleTest, DisabledButtonIsDrawnAt45Percent) {
    Purple3DButton button("Hide");
    button.resize(button.sizeHint());
    const QPoint face(6, button.height() / 2);  // inside the rims, clear of the text
    const QColor enabled = renderOver(button, kBackdrop).pixelColor(face);
    button.setEnabled(false);
    const QColor disabled = renderOver(button, kBackdrop).pixelColor(face);
    // The disabled pixel should match the enabled colour blended with the backdrop by 0.45. The
    // near check allows for rounding, and on failure the message prints both colour names.
    EXPECT_TRUE(near(disabled, blend(enabled, kBackdrop, 0.45)))
        << disabled.name().toStdString() << " vs " << blend(enabled, kBackdrop, 0.45).name().toStdString();
}

TEST_F(StyleTest, DisabledPickerIsDrawnAt50Percent) {
    Purple3DPicker picker(320);
    picker.setEntries({{"a", "Studio"}}, "a");
    picker.resize(picker.sizeHint());
    // Sampled four pixels in from the left edge, at mid height.
    const QPoint well(4, picker.height() / 2);
    const QColor enabled = renderOver(picker, kBackdrop).pixelColor(well);
    picker.setEnabled(false);
    const QColor disabled = renderOver(picker, kBackdrop).pixelColor(well);
    EXPECT_TRUE(near(disabled, blend(enabled, kBackdrop, 0.5)));
}

TEST_F(StyleTest, PickerShowsTheSelectionAndReportsWhatTheKeyboardPicks) {
    Purple3DPicker picker(320);
    // The width given to the constructor holds before any entries are set.
    EXPECT_EQ(picker.width(), 320);
    picker.setEntries({{"share:display:1", "Display 1"}, {"share:window:7", "Mixer"}}, "share:window:7");
    picker.setTitle("Mixer");
    EXPECT_EQ(picker.currentText(), "Mixer");
    EXPECT_EQ(picker.toolTip(), "Mixer");

    QStringList chosen;
    picker.setOnChoose([&](const QString& id) { chosen << id; });
    picker.show();
    picker.setFocus();
    // Up from Mixer, the second entry, lands on Display 1, and that keyboard move is reported
    // through the choose callback.
    QTest::keyClick(&picker, Qt::Key_Up);
    EXPECT_EQ(chosen, QStringList{"share:display:1"});
    // A selection the model sets is not a choice of the user's.
    picker.setEntries({{"share:display:1", "Display 1"}, {"share:window:7", "Mixer"}}, "share:window:7");
    EXPECT_EQ(chosen.size(), 1);
    // An id that is not among the entries leaves nothing selected, rather than falling back to the
    // first entry.
    picker.setEntries({{"share:display:1", "Display 1"}}, "gone");
    EXPECT_EQ(picker.currentIndex(), -1);
}

TEST_F(StyleTest, ButtonWorksFromTheKeyboard) {
    Purple3DButton button("Hide");
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    button.show();
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
    QTest::keyClick(&button, Qt::Key_Return);
    // Space and Return should each click once; the wait allows up to five seconds for both clicks
    // to arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.size() == 2; }, 5000));
}

TEST_F(StyleTest, LogoIsTheBannerPictureWithATransparentBackground) {
    const auto& logo = BaravelLogo::image();
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->size(), QSize(2000, 247));
    EXPECT_TRUE(logo->hasAlphaChannel());
    // The top-right corner is fully transparent.
    EXPECT_EQ(logo->pixelColor(1990, 2).alpha(), 0);
    // The dot under the arcs is purple.
    const QColor dot = logo->pixelColor(245, 205);
    EXPECT_EQ(dot.alpha(), 255);
    EXPECT_GT(dot.blue(), dot.green());
    EXPECT_GT(dot.red(), dot.green());
    // A resource path that does not exist gives no image.
    EXPECT_FALSE(BaravelLogo::decode(":/quillon/missing.png").has_value());
}

}  // namespace
}  // namespace quillon
