/*
 * Exercises the application shell on the offscreen platform and the test run's session bus. It
 * covers the main window's title and sizes, WindowVisibility's reports, SingleInstance claiming a
 * bus name or a local socket so that a second copy activates the first, and IdleInhibitor asking
 * an org.freedesktop.ScreenSaver service. Tests that need a second party on the bus run it on a
 * QThread, wait for it through an atomic flag, and keep the main thread's event loop free to
 * answer.
 */
#include "app/idle_inhibitor.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "app/window_visibility.h"

#include "tests/model/model_fixture.h"
#include "tests/ui/offscreen_app.h"
#include "ui/frame_view.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <QThread>

#include <atomic>

namespace quillon {
namespace {

class ShellTest : public ModelFixture {
protected:
    // Runs before each test body, so every widget is built after the offscreen application is set
    // up.
    void SetUp() override { offscreenApp(); }
};

TEST_F(ShellTest, WindowIsTitledAndSized) {
    launch();
    MainWindow window(model, std::make_shared<FrameView>());
    EXPECT_EQ(window.windowTitle(), "Quillon 1.2.6");
    EXPECT_EQ(window.minimumSize(), QSize(560, 520));
    EXPECT_EQ(window.size(), QSize(640, 600));
}

TEST_F(ShellTest, VisibilityFollowsShowingHidingAndMinimising) {
    launch();
    MainWindow window(model, std::make_shared<FrameView>());
    std::vector<bool> reports;
    WindowVisibility visibility(&window, [&](bool visible) { reports.push_back(visible); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Lets pending events run once before the window is hidden.
    QTest::qWait(0);
    window.hide();
    // reports may still be empty here, so it is checked before back() is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty() && !reports.back(); }, 5000));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.back(); }, 5000));
    window.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.back(); }, 5000));
    window.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.back(); }, 5000));
    // Only changes are reported.
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_NE(reports[i], reports[i - 1]) << i;
}

// A second launch finds the first one's name, asks it to come forward and is refused.
TEST_F(ShellTest, SecondCopyAsksTheFirstToComeForward) {
    QDBusConnection first = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "first");
    QDBusConnection second = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second");
    ASSERT_TRUE(first.isConnected()) << "the test run's session bus is missing";
    const QString name = "org.quillon.QuillonTest";
    int activations = 0;
    {
        // running holds the name only inside this block. Destroying it at the closing brace frees
        // the name for next.
        SingleInstance running(first, name);
        running.setOnActivate([&] { ++activations; });
        ASSERT_TRUE(running.claim());
        // The second copy runs on a thread of its own, so that this one can answer it.
        // Its end is told through an atomic: ThreadSanitizer cannot see Qt's own locks.
        bool claimed = true;
        // claimed starts true, so a second copy that never got to claim cannot make EXPECT_FALSE
        // pass.
        std::atomic<bool> done{false};
        QThread* launch = QThread::create([&] {
            claimed = SingleInstance(second, name).claim();
            done = true;
        });
        launch->start();
        // qWaitFor keeps this thread's event loop running, and that is where first answers the
        // second copy's activation call.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
        // The thread is joined before it is deleted, because deleting a QThread that is still
        // running is not allowed.
        launch->wait();
        delete launch;
        EXPECT_FALSE(claimed);
        EXPECT_EQ(activations, 1);
    }
    // Once the first has gone, the name is free again.
    SingleInstance next(second, name);
    EXPECT_TRUE(next.claim());
    QDBusConnection::disconnectFromBus("first");
    QDBusConnection::disconnectFromBus("second");
}

TEST_F(ShellTest, WithoutABusALocalSocketKeepsOneCopy) {
    // An address with no socket behind it gives an unconnected bus, so SingleInstance has to fall
    // back to its local socket.
    QDBusConnection nobus = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nobus");
    ASSERT_FALSE(nobus.isConnected());
    // The process ID keeps concurrent test runs from claiming the same socket name.
    const QString name = "org.quillon.QuillonSocketTest." + QString::number(QCoreApplication::applicationPid());
    int activations = 0;
    SingleInstance running(nobus, name);
    running.setOnActivate([&] { ++activations; });
    ASSERT_TRUE(running.claim());
    SingleInstance later(nobus, name);
    EXPECT_FALSE(later.claim());
    // The activation arrives through the event loop, so it is awaited rather than checked at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations == 1; }, 5000));
    QDBusConnection::disconnectFromBus("nobus");
}

// A screen saver of our own on the test run's session bus, as a desktop would offer it.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QString who;
    QString reason;

public slots:
    uint Inhibit(const QString& application, const QString& why) {
        who = application;
        reason = why;
        // The returned cookie is arbitrary. The test checks only who asked and why.
        return 42;
    }
};

TEST_F(ShellTest, IdleInhibitorGivesTheScreenSaverItsReason) {
    QDBusConnection desktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "desktop");
    ASSERT_TRUE(desktop.isConnected());
    FakeScreenSaver saver;
    // ExportAllSlots makes Inhibit callable over the bus.
    ASSERT_TRUE(desktop.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(desktop.registerService("org.freedesktop.ScreenSaver"));

    // The desktop's connection answers on its own thread; ours blocks until it has.
    QDBusConnection program = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "program");
    std::unique_ptr<IdleInhibitor> inhibitor;
    std::atomic<bool> done{false};
    QThread* answering = QThread::create([&] {
        // The second connection is the name "none", which was never opened, so the ScreenSaver
        // service on the first one is the only party that can answer.
        inhibitor = std::make_unique<IdleInhibitor>(program, QDBusConnection("none"));
        done = true;
    });
    answering->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    answering->wait();
    delete answering;
    EXPECT_EQ(inhibitor->through(), IdleInhibitor::Through::screenSaver);
    EXPECT_EQ(saver.reason, "Sending the picture over the network");
    EXPECT_EQ(saver.who, "Quillon");
    desktop.unregisterService("org.freedesktop.ScreenSaver");
    QDBusConnection::disconnectFromBus("desktop");
    QDBusConnection::disconnectFromBus("program");
}

TEST_F(ShellTest, IdleInhibitorWithNobodyToAskDoesWithout) {
    // Both connections are unopened names, so no service can be asked and through() reports
    // nothing.
    const IdleInhibitor inhibitor(QDBusConnection("none"), QDBusConnection("none"));
    EXPECT_EQ(inhibitor.through(), IdleInhibitor::Through::nothing);
}

}  // namespace
}  // namespace quillon

#include "shell_test.moc"
