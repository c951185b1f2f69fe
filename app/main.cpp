#include <QApplication>
#include <QStyleFactory>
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
#include "sound/pulse_sound_service.h"

int main(int argc, char** argv) {
    using namespace quillon;

    QApplication app(argc, argv);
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
    dependencies.sound = makePulseSoundService();
    const OpenedCredentialStore credentials = openCredentialStore();
    dependencies.credentials = credentials.store.get();
    if (credentials.usesFile) dependencies.launchNote = ModelTexts::kSecretsInFile;
    auto model = QuillonModel::create(std::move(dependencies));

    MainWindow window(model);
    window.resize(window.sizeHint());
    window.show();
    return app.exec();
}
