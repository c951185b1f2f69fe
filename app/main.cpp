#include <QApplication>
#include <QDBusConnection>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/idle_inhibitor.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "app/window_visibility.h"
#include "base/computer_name.h"
#include "base/credential_store.h"
#include "base/dnssd.h"
#include "base/qt_main_loop.h"
#include "base/settings_store.h"
#include "desktop_sources.h"
#include "model/model_texts.h"
#include "model/quillon_model.h"
#include "ui/dark_palette.h"
#include "ui/frame_view.h"
#include "ui/quillon_view.h"

namespace {

// The desktop's restore token of the picture its dialog picked, beside the choice itself.
constexpr const char* kPortalTokenKey = "quillonPortalToken";

constexpr const char* kNoDisplay = "Quillon needs a graphical desktop session (no display was found).";

bool starting = true;
QtMessageHandler qtHandler = nullptr;

// Qt ends the process with abort() when no platform plugin can open a display; during the start
// that becomes our sentence and an ordinary failure.
void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (starting && type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", kNoDisplay);
        std::_Exit(1);
    }
    if (qtHandler) qtHandler(type, context, message);
}

}  // namespace
#include "sound/pulse_sound_service.h"
#include "sources/x11/x11_windows.h"

int main(int argc, char** argv) {
    using namespace quillon;

    // With no display at all, Qt need not even be asked.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "%s\n", kNoDisplay);
        return 1;
    }
    qtHandler = qInstallMessageHandler(startupMessages);
    QApplication app(argc, argv);
    starting = false;
    // The class of the window (WM_CLASS) and the desktop file that describes the program.
    QApplication::setApplicationName("Quillon");
    QApplication::setDesktopFileName(SingleInstance::kName);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(darkPalette());
    // Closing the one window quits; hiding it keeps sending.
    QApplication::setQuitOnLastWindowClosed(true);

    SingleInstance single(QDBusConnection::sessionBus());
    if (!single.claim()) return 0;
    const IdleInhibitor inhibitor(QDBusConnection::sessionBus(), QDBusConnection::systemBus());

    QtMainLoop loop;
    SettingsStore settings(SettingsStore::defaultPath());
    PortalChoice portal;
    portal.listed = isWaylandSession();
    portal.loadToken = [&settings] { return settings.string(kPortalTokenKey).value_or(""); };
    portal.saveToken = [&settings](const std::string& token) { settings.set(kPortalTokenKey, token); };
    DesktopSources sources(loop, makeX11ScreenCaptureService(), makeLinuxV4l2Io(), std::move(portal));
    auto frameView = std::make_shared<FrameView>();
    QuillonModel::Dependencies dependencies(loop, settings);
    std::shared_ptr<DnsSd> dnssd = makeAvahiDnsSd();
    dependencies.dnssd = dnssd;
    dependencies.pairingBrowser = std::make_shared<PairingBrowser>(loop, dnssd);
    dependencies.networkName = computerName();
    dependencies.pictureCatalogue = [&sources] { return sources.catalogue(); };
    dependencies.sources = sources.factories();
    dependencies.framePreview = frameView;
    const std::unique_ptr<CredentialStore> credentials = openCredentialStore();
    dependencies.credentials = credentials.get();
    dependencies.sound = makePulseSoundService();
    auto model = QuillonModel::create(std::move(dependencies));

    MainWindow window(model, frameView);
    single.setOnActivate([&window] { window.bringToFront(); });
    window.show();
    const WindowVisibility visibility(&window, [&model, &window](bool visible) {
        model->updatePreviewVisibility(visible);
        window.view()->setWindowVisible(visible);
    });
    return app.exec();
}
