#pragma once

#include "ui/frame_view.h"
#include "ui/quillon_view.h"

#include "appletv/datagram_format.h"
#include "offscreen_app.h"
#include "tests/appletv/loopback_viewer.h"
#include "tests/model/loopback_link.h"
#include "tests/model/memory_credentials.h"
#include "tests/model/model_fixture.h"
#include "tests/pairing/fake_dnssd.h"
#include "tests/pairing/recording_box.h"
#include "receiver/quillon_wire.h"

#include <QApplication>
#include <QTest>
#include <netinet/in.h>

namespace quillon {

// The window over a model with a set-top-box link on loopback, a browser over DNS-SD in memory
// and credentials in memory, so boxes can be paired, remembered, announced and watched.
class RosterView : public ModelFixture {
protected:
    static constexpr const char* kMacID = "0C4F2E3A-7B5D-4C1E-9A8F-6D2B1E0F3A47";

    void SetUp() override { offscreenApp(); }

    ~RosterView() override {
        view.reset();
        model.reset();
        browser.reset();
    }

    void launchView(const std::function<void(QuillonModel::Dependencies&)>& adjust = {}) {
        settings().set(PairingMemory::kMyIDKey, kMacID);
        credentials.secrets["stream-password/"] = "abcd-efgh-jkmn";
        browser = std::make_shared<PairingBrowser>(loop, dnssd);
        launch(nullptr, [this, &adjust](QuillonModel::Dependencies& deps) {
            deps.credentials = &credentials;
            deps.pairingBrowser = browser;
            deps.framePreview = frameView;
            deps.now = [this] { return loop.now(); };
            deps.makeAppleTVLink = makeLoopbackLink;
            if (adjust) adjust(deps);
        });
        view = std::make_unique<QuillonView>(model, frameView);
        view->resize(view->sizeHint());
        view->show();
    }

    // A paired box as the settings hold it before launch; `trusted` also remembers its trust.
    void pairedBefore(std::vector<PairedTV> tvs, const std::string& trustedID = {}) {
        settings().set("appleTVs", encodePairedTVs(tvs));
        if (!trustedID.empty()) {
            Pairing::Key trust{};
            trust.fill(0x42);
            PairingMemory(settings(), credentials).remember(trustedID, "Den", trust);
        }
    }

    void announce(const std::string& name, uint16_t port, const std::string& id = {}) {
        std::map<std::string, std::string> txt{{"kind", "tv"}};
        if (!id.empty()) txt["id"] = id;
        dnssd->appear(name, "127.0.0.1", port, QuillonWire::txt(txt));
    }

    // Runs the loop and Qt's events with short real pauses, for the clients' and the browser's
    // threads, until `done` or about ten seconds have passed.
    template <typename Done>
    bool until(Done done) {
        for (int i = 0; i < 2000; ++i) {
            loop.runPending();
            QApplication::processEvents();
            if (done()) return true;
            QTest::qWait(5);
        }
        return done();
    }

    // A viewer at 127.0.0.1 that has exchanged keys with the link and reports to it: a box that
    // watches, once the status tick has heard it.
    std::unique_ptr<LoopbackViewer> watch() {
        auto viewer = std::make_unique<LoopbackViewer>(model->appleTV()->password());
        const sockaddr_in link = loopbackAddress(model->appleTV()->udp().localPort());
        EXPECT_TRUE(viewer->exchangeKeys(link));
        viewer->send(link, reportMessage(100, 0, false));
        return viewer;
    }

    template <typename W = QWidget>
    W* find(const char* name) const {
        return view->findChild<W*>(name);
    }

    std::shared_ptr<FakeDnsSd> dnssd = std::make_shared<FakeDnsSd>();
    std::shared_ptr<PairingBrowser> browser;
    MemoryCredentials credentials;
    std::shared_ptr<FrameView> frameView = std::make_shared<FrameView>();
    std::unique_ptr<QuillonView> view;
};

}  // namespace quillon
