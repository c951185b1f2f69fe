#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/computer_name.h"
#include "base/credential_store.h"
#include "base/dnssd.h"
#include "base/qt_main_loop.h"
#include "base/settings_store.h"
#include "dark_palette.h"
#include "desktop_sources.h"
#include "main_window.h"
#include "model/model_texts.h"
#include "model/quillon_model.h"

namespace {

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
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(darkPalette());
    // Closing the one window quits; hiding it keeps sending.
    QApplication::setQuitOnLastWindowClosed(true);

    QtMainLoop loop;
    SettingsStore settings(SettingsStore::defaultPath());
    DesktopSources sources(loop, makeX11ScreenCaptureService());
    QuillonModel::Dependencies dependencies(loop, settings);
    dependencies.dnssd = makeAvahiDnsSd();
    dependencies.networkName = computerName();
    dependencies.pictureCatalogue = [&sources] { return sources.catalogue(); };
    dependencies.sources = sources.factories();
    const OpenedCredentialStore credentials = openCredentialStore();
    dependencies.credentials = credentials.store.get();
    if (credentials.usesFile) dependencies.launchNote = ModelTexts::kSecretsInFile;
    auto model = QuillonModel::create(std::move(dependencies));

    MainWindow window(model);
    window.resize(window.sizeHint());
    window.show();
    return app.exec();
}
