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
#include "model/quillon_model.h"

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
    std::shared_ptr<DnsSd> dnssd = makeAvahiDnsSd();
    dependencies.dnssd = dnssd;
    dependencies.pairingBrowser = std::make_shared<PairingBrowser>(loop, dnssd);
    dependencies.networkName = computerName();
    dependencies.pictureCatalogue = [&sources] { return sources.catalogue(); };
    dependencies.sources = sources.factories();
    const std::unique_ptr<CredentialStore> credentials = openCredentialStore();
    dependencies.credentials = credentials.get();
    auto model = QuillonModel::create(std::move(dependencies));

    MainWindow window(model);
    window.resize(window.sizeHint());
    window.show();
    return app.exec();
}
