/*
 * Runs the TV simulator. It parses options, opens a stream session, and gets a password either
 * from a file or from a pairing, then runs the session and prints its summary as JSON on stdout.
 * Status lines go to stderr. In pairing mode a PairingResponder reports each pairing through
 * Deliveries. Deliveries hands the first password to the waiting main thread and counts every
 * pairing by kind. Each pairing after the first tells the session to follow the next sender.
 */
#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>

#include "base/atomic_file.h"
#include "base/dnssd.h"
#include "pairing/pairing_browser.h"
#include "receiver/quillon_wire.h"
#include "tools/tv-sim/pairing_responder.h"
#include "tools/tv-sim/tvsim_options.h"
#include "tools/tv-sim/tvsim_session.h"

namespace quillon {
namespace {

// The passwords pairings delivered, handed from the responder's thread to the session.
class Deliveries {
public:
    // The first password is kept; any later different one clears samePassword_. Waiters are woken
    // after the lock is released.
    void add(const PairingResponder::Paired& paired) {
        {
            std::lock_guard guard(lock_);
            if (!first_) first_ = paired.password;
            else if (paired.password != *first_) samePassword_ = false;
            ++(paired.byNumber ? byNumber_ : byTrust_);
        }
        arrived_.notify_all();
    }
    std::optional<std::string> waitFirst(double seconds) {
        std::unique_lock guard(lock_);
        // The predicate makes this return as soon as a password is there; after a timeout first_
        // is still empty.
        arrived_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return first_.has_value(); });
        return first_;
    }
    void fill(TvSimSummary& summary) {
        std::lock_guard guard(lock_);
        summary.pairedByNumber = byNumber_;
        summary.pairedByTrust = byTrust_;
        summary.samePassword = samePassword_;
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::optional<std::string> first_;
    bool samePassword_ = true;
    uint64_t byNumber_ = 0;
    uint64_t byTrust_ = 0;
};

int run(const TvSimOptions& options) {
    TvSimSession session(options, std::cerr);
    // The first line, for whoever started us: where to send the stream.
    std::cerr << "listening 127.0.0.1:" << session.port() << std::endl;
    if (!options.passwordFile.empty()) {
        auto text = readWholeFile(options.passwordFile);
        if (!text || text->empty()) {
            std::cerr << "tv-sim: couldn't read the password from " << options.passwordFile << "\n";
            return 1;
        }
        // Only the first line is used: "secret\nmore" gives "secret"; with no newline, npos keeps
        // the whole text.
        session.usePassword(text->substr(0, text->find('\n')));
        session.run();
        std::cout << tvSimJson(session.summary()) << std::endl;
        return 0;
    }

    Deliveries deliveries;
    // The first pairing supplies the password session.run uses; each later one switches the
    // session to the next sender.
    bool firstPairing = true;
    PairingResponder::Options pairing;
    pairing.deviceID = options.id;
    pairing.streamPort = session.port();
    pairing.trustFile = options.trustFile;
    pairing.refusal = options.refusal;
    pairing.forgetTrusts = options.forgetTrusts;
    pairing.onNumber = [](const std::string& number) {
        std::cerr << "number " << number << std::endl;
    };
    pairing.onPaired = [&](const PairingResponder::Paired& paired) {
        std::cerr << "paired by " << (paired.byNumber ? "number" : "trust") << " with "
                  << paired.macName << std::endl;
        deliveries.add(paired);
        if (!firstPairing) session.followNextSender();
        firstPairing = false;
    };
    PairingResponder responder(pairing, options.pairPort);
    std::cerr << "pairing 127.0.0.1:" << responder.port() << std::endl;

    // Declared before the announcement, so the announcement is destroyed first, while the DnsSd it
    // came from still exists.
    std::shared_ptr<DnsSd> dnssd;
    std::unique_ptr<DnsSdAnnouncement> announcement;
    if (options.announce) {
        dnssd = makeAvahiDnsSd();
        announcement = dnssd->announce(
            {options.name, PairingBrowser::kServiceType, "local"}, responder.port(),
            QuillonWire::txt({{"kind", "tv-sim"}, {"id", options.id}}),
            [](const std::string& error) { std::cerr << "announcement: " << error << std::endl; });
    }

    // Blocks for at most pairSeconds.
    const auto password = deliveries.waitFirst(options.pairSeconds);
    if (!password) {
        std::cerr << "tv-sim: nobody paired within " << options.pairSeconds << " s\n";
        return 1;
    }
    session.usePassword(*password);
    session.run();
    TvSimSummary summary = session.summary();
    // Filled after run so pairings made during the stream are counted too.
    deliveries.fill(summary);
    std::cout << tvSimJson(summary) << std::endl;
    return 0;
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
    using namespace quillon;
    // The parser returns help, an error message or the options.
    const auto parsed = parseTvSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (std::holds_alternative<TvSimHelp>(parsed)) {
        std::cout << kTvSimUsage;
        return 0;
    }
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "tv-sim: " << *error << " (see --help)\n";
        return 1;
    }
    // Any std::exception from run becomes a message and exit code 1.
    try {
        return run(std::get<TvSimOptions>(parsed));
    } catch (const std::exception& error) {
        std::cerr << "tv-sim: " << error.what() << "\n";
        return 1;
    }
}
