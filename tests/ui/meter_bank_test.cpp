/*
 * Checks MeterBank's bars: their colour at each level threshold, the 100 ms linear glide of their
 * height, how many strips are drawn and how wide, dimming of strips from the count on, fading of
 * muted strips, and the names row and mute clicks. The fixture builds the QApplication through its
 * WithOffscreenApp base before the bank member, sizes the bank to its size hint, and can end the
 * glide at once with settle(). barColour renders the bank over kBackdrop and samples a bar near
 * its bottom, so dimmed or faded bars show up as blends with that backdrop.
 */
#include "ui/meter_bank.h"
#include "ui/theme.h"

#include "offscreen_app.h"

#include <QMouseEvent>
#include <QTimeLine>
#include <gtest/gtest.h>
#include <vector>

namespace quillon {
namespace {

// The backdrop must differ from every bar colour, so that a bar drawn at part opacity can be told
// apart from a full one.
const QColor kBackdrop(40, 90, 140);

class MeterBankTest : public ::testing::Test, protected WithOffscreenApp {
protected:
    // The bank needs a real size before barRect and rendering mean anything.
    void SetUp() override { bank.resize(bank.sizeHint()); }

    // Ends the glide at once, as if its 0.1 seconds had passed.
    void settle() {
        // The bank is taken to hold one QTimeLine, the one that drives every bar's glide.
        auto* glide = bank.findChild<QTimeLine*>();
        glide->setCurrentTime(glide->duration());
    }

    // The colour of strip i's bar just above its bottom, where any level above 0.1 reaches.
    QColor barColour(int strip) {
        const QRectF bar = bank.barRect(strip);
        // Sampled 4 pixels above the bar's bottom edge, in the bar's middle column.
        return renderOver(bank, kBackdrop).pixelColor(int(bar.center().x()), int(bar.bottom()) - 4);
    }

    MeterBank bank;
};

struct LevelCase {
    const char* name;
    float level;
    QColor colour;
};
// gtest prints a case by its name rather than by its bytes.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }


class MeterColourTest : public MeterBankTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(MeterColourTest, BarTakesTheColourOfItsLevel) {
    bank.setCount(1);
    const std::vector<float> levels{GetParam().level};
    bank.setLevels(levels);
    settle();
    EXPECT_EQ(barColour(0), GetParam().colour);
}

// Each boundary is tested from both sides: 0.975 and above is red, 0.7 up to just under 0.975 is
// yellow, and below 0.7 is green.
INSTANTIATE_TEST_SUITE_P(Thresholds, MeterColourTest,
                         ::testing::Values(LevelCase{"Exactly0975IsRed", 0.975f, Theme::systemRed},
                                           LevelCase{"Just0974IsYellow", 0.974f, Theme::systemYellow},
                                           LevelCase{"Exactly07IsYellow", 0.7f, Theme::systemYellow},
                                           LevelCase{"Just0699IsGreen", 0.699f, Theme::systemGreen}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeterBankTest, HeightGlidesLinearlyOverATenthOfASecond) {
    const std::vector<float> full{1.0f};
    bank.setLevels(full);
    auto* glide = bank.findChild<QTimeLine*>();
    EXPECT_EQ(glide->duration(), 100);
    // Halfway through the glide from 0 to 1, a linear height is at 0.5.
    glide->setCurrentTime(50);
    EXPECT_NEAR(bank.shownLevel(0), 0.5f, 1e-6);
    settle();
    EXPECT_EQ(bank.shownLevel(0), 1.0f);

    // A new level glides from where the bar stands now.
    const std::vector<float> low{0.2f};
    // The glide starts from the bar's current 1.0: at 25 of 100 ms it stands at 1.0 + (0.2 - 1.0)
    // × 0.25 = 0.8.
    bank.setLevels(low);
    glide->setCurrentTime(25);
    EXPECT_NEAR(bank.shownLevel(0), 0.8f, 1e-6);
}

TEST_F(MeterBankTest, DrawsOneToSixteenStrips) {
    // The shown count is clamped to 1..16 strips, and the width is 36 per strip plus 2 between
    // strips: 16 strips are 16 × 36 + 15 × 2 = 606.
    for (const auto& [shown, strips] : std::vector<std::pair<int, int>>{{0, 1}, {2, 2}, {16, 16}, {20, 16}}) {
        bank.setShown(shown);
        EXPECT_EQ(bank.strips(), strips) << shown;
        EXPECT_EQ(bank.sizeHint().width(), strips * 36 + (strips - 1) * 2) << shown;
    }
}

TEST_F(MeterBankTest, StripsFromCountOnAreDimmed) {
    bank.setShown(4);
    bank.setCount(2);
    // The size hint can change with setShown, so the bank is sized again before bars are sampled.
    bank.resize(bank.sizeHint());
    const std::vector<float> levels{0.5f, 0.5f, 0.5f, 0.5f};
    bank.setLevels(levels);
    settle();
    EXPECT_EQ(barColour(1), Theme::systemGreen);
    // Strips 2 and 3 are at or past the count of 2, so they draw at 0.3 opacity over the backdrop.
    EXPECT_TRUE(near(barColour(2), blend(Theme::systemGreen, kBackdrop, 0.3)));
    EXPECT_TRUE(near(barColour(3), blend(Theme::systemGreen, kBackdrop, 0.3)));
}

TEST_F(MeterBankTest, MutedBarsFadeAndChannel33IsNeverMuted) {
    bank.setShown(2);
    bank.setCount(2);
    bank.resize(bank.sizeHint());
    // Bit i of the mask mutes channel i, so 0b10 mutes channel 1 only, which then draws at 0.35
    // opacity.
    bank.setMuted(0b10);
    const std::vector<float> levels{0.5f, 0.5f};
    bank.setLevels(levels);
    settle();
    EXPECT_EQ(barColour(0), Theme::systemGreen);
    EXPECT_TRUE(near(barColour(1), blend(Theme::systemGreen, kBackdrop, 0.35)));
    EXPECT_TRUE(MeterBank::isMuted(0xFFFFFFFFu, 31));
    // With every bit of the 32-bit mask set, index 31 is muted but index 32, the 33rd channel, has
    // no bit and is not.
    EXPECT_FALSE(MeterBank::isMuted(0xFFFFFFFFu, 32));
}

TEST_F(MeterBankTest, NamesAndMuteSwitchesOnlyWhenAsked) {
    const int plain = bank.sizeHint().height();
    // Names that are all empty leave the height as it was.
    bank.setNames({"", ""});
    EXPECT_EQ(bank.sizeHint().height(), plain);  // all-empty names are no names
    bank.setNames({"Kick", ""});
    EXPECT_GT(bank.sizeHint().height(), plain);

    std::vector<int> toggled;
    bank.setOnToggleMute([&](int channel) { toggled.push_back(channel); });
    bank.resize(bank.sizeHint());
    // A press at the centre of strip 0's mute rectangle calls the callback with channel 0.
    QMouseEvent press(QEvent::MouseButtonPress, bank.muteRect(0).center(), bank.mapToGlobal(bank.muteRect(0).center()),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bank, &press);
    EXPECT_EQ(toggled, std::vector<int>{0});
}

}  // namespace
}  // namespace quillon
