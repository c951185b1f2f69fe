/*
 * Builds MainWindow over a launched model on Qt's offscreen platform and checks its title, minimum
 * size and labels. Then a test receiver subscribes, and the sending label must follow the model's
 * listener count.
 */
#include "app/main_window.h"

#include "tests/model/model_fixture.h"
#include "tests/receiver/test_receiver.h"

#include <QApplication>

namespace quillon {
namespace {

// The window on Qt's offscreen platform: what it shows follows the model.
class MainWindowTest : public ModelFixture {
protected:
    // The platform variable is set before QApplication exists, because the platform is chosen when
    // it is built. argc, argv and the app are static because QApplication holds on to argc and
    // argv and must outlive every test.
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "quillon-test";
        static char* argv[] = {name, nullptr};
        static QApplication app(argc, argv);
    }

    QString text(MainWindow& window, const char* label) {
        return window.findChild<QLabel*>(label)->text();
    }
};

TEST_F(MainWindowTest, TitleSizeAndWhatItShows) {
    launch();
    MainWindow window(model);
    EXPECT_EQ(window.windowTitle(), "Quillon 1.2.6");
    EXPECT_EQ(window.minimumSize(), QSize(560, 520));
    EXPECT_EQ(text(window, "sending"), "Waiting for a destination");
    EXPECT_TRUE(text(window, "instructions").contains("Studio Mac"));
    EXPECT_EQ(text(window, "problem"),
              QString::fromUtf8("\u26A0 No picture source found. Plug in a capture card."));

    TestReceiver receiver(model->server().port());
    ASSERT_TRUE(receiver.next());
    receiver.send(QuillonWire::Kind::subscribe, {3});
    // The label is read only after the model counts the listener, so it is not checked too early.
    ASSERT_TRUE(tickUntil([&] { return model->listeners() == 1; }));
    EXPECT_EQ(text(window, "sending"), "Sending picture and sound to 1 destination");
}

}  // namespace
}  // namespace quillon
