// The program pairs with tv-sim found over DNS-SD (the test namespace's avahi-daemon), by the
// number tv-sim shows, through the model's operations; tv-sim then decodes the stream. After the
// program restarts, tv-sim (still announced) is reconnected by trust, without a number, and
// receives again under the same password.
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "pairing/pairing_browser.h"
#include "probe_process.h"
#include "tests/model/memory_credentials.h"
#include "tests/model/model_fixture.h"
#include "tests/support/synthetic_source.h"

namespace quillon {
namespace {

std::optional<std::string> shownNumber(const std::string& err) {
    static const std::regex line(R"(number (\d{4})\n)");
    std::smatch match;
    if (!std::regex_search(err, match, line)) return std::nullopt;
    return match[1].str();
}

class AppleTVPairingEndToEnd : public ModelFixture {
protected:
    void SetUp() override {
        if (!std::getenv("QUILLON_TEST_AVAHI")) {
            GTEST_SKIP() << "DNS-SD needs avahi-daemon in the test network namespace";
        }
        SyntheticSource::Options picture;
        picture.sizes = {{320, 240}};
        picture.fps = 30;
        factories.captureDevice = [picture](const std::string&) {
            return std::make_shared<SyntheticSource>(picture);
        };
        settings().set("quillonDevice", "synthetic");
    }

    // A launch of the program: its own DNS-SD client and browser, as after a restart.
    void launchProgram() {
        model.reset();
        browser.reset();
        dnssd = makeAvahiDnsSd();
        browser = std::make_shared<PairingBrowser>(loop, dnssd);
        launch(nullptr, [this](QuillonModel::Dependencies& deps) {
            deps.credentials = &credentials;
            deps.pairingBrowser = browser;
            deps.makeAppleTVLink = [](const std::string& password) {
                AppleTVLink::Options options;
                options.bindAddress = INADDR_LOOPBACK;
                return std::make_shared<AppleTVLink>(password, options);
            };
        });
    }

    // Steps the loop by ticks with short real pauses until `done` or `seconds` have passed.
    template <typename Done>
    bool run(double seconds, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            loop.advance(QuillonModel::kTickSeconds / 10);
        }
        return done();
    }

    MemoryCredentials credentials;
    std::shared_ptr<DnsSd> dnssd;
    std::shared_ptr<PairingBrowser> browser;
};

TEST_F(AppleTVPairingEndToEnd, PairsByNumberThenReconnectsByTrustAfterARestart) {
    TempDir dir;
    const std::string name = "Sim Den " + std::to_string(getpid());
    const std::string id = "TVSIM-E2E-" + std::to_string(getpid());
    ProbeProcess tv(QUILLON_TVSIM_PATH,
                    {"--name", name, "--id", id, "--trust-file", (dir.path() / "trusts").string(),
                     "--seconds", "35", "--pair-seconds", "60"},
                    dir.path());
    launchProgram();
    ASSERT_NE(model->appleTV(), nullptr);
    const std::string password = model->appleTV()->password();

    const auto offered = [&]() -> std::optional<PairingDevice> {
        for (const auto& device : model->newTVs()) {
            if (device.name == name) return device;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(run(20, [&] { return offered().has_value() || tv.ended(); })) << tv.errSoFar();
    ASSERT_TRUE(offered()) << tv.errSoFar();
    EXPECT_EQ(offered()->id, id);
    model->pair(*offered());
    std::optional<std::string> number;
    ASSERT_TRUE(run(20, [&] {
        number = shownNumber(tv.errSoFar());
        return number && model->pairingStep().kind == PairingStep::Kind::waitingForNumber;
    })) << tv.errSoFar();
    ASSERT_TRUE(model->pairingClient()->confirm(number->substr(0, 2) + " " + number->substr(2),
                                                password));
    ASSERT_TRUE(run(20, [&] { return model->pairingStep().kind == PairingStep::Kind::paired; }));
    ASSERT_EQ(model->pairedTVs().size(), 1u);
    EXPECT_TRUE(model->knows(model->pairedTVs()[0]));

    // Watching until tv-sim decodes both, then the program quits and starts again.
    bool watched = false;
    EXPECT_TRUE(run(40, [&] {
        watched = watched || model->watchingTVs().count("127.0.0.1") > 0;
        const auto err = tv.errSoFar();
        return watched && err.find("first picture") != std::string::npos &&
               err.find("first sound") != std::string::npos;
    })) << tv.errSoFar();
    launchProgram();
    EXPECT_EQ(model->appleTV()->password(), password);
    ASSERT_TRUE(run(20, [&] { return tv.errSoFar().find("paired by trust") != std::string::npos; }))
        << tv.errSoFar();

    run(60, [&] { return tv.ended(); });
    const auto result = tv.wait();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    SCOPED_TRACE(result.out);
    EXPECT_EQ(summary["pairedByNumber"], 1);
    EXPECT_EQ(summary["pairedByTrust"], 1);
    EXPECT_TRUE(summary["samePassword"].get<bool>());
    EXPECT_EQ(summary["sendersLearned"], 2);
    EXPECT_GT(summary["envelopesFromLastSender"].get<int>(), 0) << "the restarted program's stream";
    // The restarted program's stream starts its positions again: tv-sim's tracks count it as
    // repeats, so what they decoded is the first program's.
    EXPECT_GT(summary["audio"]["opusPacketsDecoded"].get<int>(), 0);
    EXPECT_EQ(summary["audio"]["decodeErrors"], 0);
    EXPECT_GT(summary["video"]["pictures"].get<int>(), 0);
    EXPECT_EQ(summary["video"]["decodeErrors"], 0);
    EXPECT_EQ(summary["video"]["width"], 320);
}

}  // namespace
}  // namespace quillon
