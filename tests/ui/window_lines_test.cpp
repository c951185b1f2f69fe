/*
 * Checks the text helpers behind the window's status and title lines: sendingLine through a table
 * of counts, and the picture title, the sound title and the instructions through a few direct
 * calls.
 */
#include "ui/window_lines.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// The three counts passed to sendingLine, and the exact line it must give.
struct SendingCase {
    const char* name;
    size_t watchingTVs;
    int listeners;
    int soundListeners;
    const char* line;
};
void PrintTo(const SendingCase& c, std::ostream* os) { *os << c.name; }


class SendingLineTest : public ::testing::TestWithParam<SendingCase> {};

TEST_P(SendingLineTest, CountsDestinationsAndWhatTheyGet) {
    const auto& c = GetParam();
    EXPECT_EQ(sendingLine(c.watchingTVs, c.listeners, c.soundListeners).toStdString(), c.line);
}

// A receiver taking both picture and sound counts once. With 0 boxes and 1 listener of each kind
// the line says 1 destination, while 1 box, 2 picture listeners and 1 sound listener give 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendingLineTest,
    ::testing::Values(
        SendingCase{"NothingConnected", 0, 0, 0, "Waiting for a destination"},
        SendingCase{"OneBoxWatching", 1, 0, 0, "Sending picture and sound to 1 destination"},
        SendingCase{"TwoPictureReceivers", 0, 2, 0, "Sending picture to 2 destinations"},
        SendingCase{"OneSoundReceiver", 0, 0, 1, "Sending sound to 1 destination"},
        SendingCase{"ReceiverTakingBoth", 0, 1, 1, "Sending picture and sound to 1 destination"},
        SendingCase{"BoxAndPictureReceivers", 1, 2, 1, "Sending picture and sound to 3 destinations"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowLinesTest, PictureTitleNamesTheChoiceOrSaysWhyNot) {
    const std::vector<VideoSource> devices{{"share:display:1", "Display 1"}, {"share:window:9", "Mixer"}};
    EXPECT_EQ(deviceTitle(devices, "share:window:9"), "Mixer");
    // An id missing from a non-empty list asks for a choice, while an empty list says nothing was
    // found.
    EXPECT_EQ(deviceTitle(devices, "share:window:3"), QString::fromUtf8("Choose\u2026"));
    EXPECT_EQ(deviceTitle({}, "share:window:3"), "Nothing found");
    // A sound id that is not in the list is shown as the id itself.
    EXPECT_EQ(soundTitle({{"None", "None"}}, "app:org.mixer"), "app:org.mixer");
}

TEST(WindowLinesTest, InstructionsMentionTheSoundUnlessThereIsNone) {
    EXPECT_EQ(instructions("Studio Mac", "app:*").toStdString(),
              "On the other Mac, choose \U0001F310 Studio Mac as the picture (and the sound) in Baravel, "
              "Halvard or Mirrin; or click an Apple TV above. Both Macs need to be on the same network "
              "(wired is best).");
    // With the sound id None, the bracketed mention of the sound is left out of the sentence.
    EXPECT_EQ(instructions("Studio Mac", "None").toStdString(),
              "On the other Mac, choose \U0001F310 Studio Mac as the picture in Baravel, Halvard or Mirrin; "
              "or click an Apple TV above. Both Macs need to be on the same network (wired is best).");
}

}  // namespace
}  // namespace quillon
