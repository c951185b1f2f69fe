/*
 * Command-line entry of the probe. It parses the options and, for --name, finds the sender by
 * DNS-SD. It then opens the output files, connects over TCP and runs one session. It prints the
 * summary JSON on stdout and returns 1 on the first failure, with a message on stderr.
 */
#include <iostream>

#include "base/dnssd.h"
#include "tools/quillon-probe/probe_options.h"
#include "tools/quillon-probe/probe_session.h"
#include "tools/quillon-probe/service_lookup.h"

namespace {

// The connection timeout applies to each resolved address in turn.
constexpr double kConnectSeconds = 5;

int fail(const std::string& sentence) {
    std::cerr << "quillon-probe: " << sentence << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillon;
    const auto parsed = parseProbeOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (std::holds_alternative<ProbeHelp>(parsed)) {
        std::cout << kProbeUsage;
        return 0;
    }
    if (const auto* error = std::get_if<std::string>(&parsed))
        return fail(*error + " (see --help)");
    ProbeOptions options = std::get<ProbeOptions>(parsed);

    // The parser leaves the host empty when --name is given, so the lookup supplies both host and
    // port.
    if (!options.serviceName.empty()) {
        auto dnssd = makeAvahiDnsSd();
        auto found = findService(*dnssd, options.serviceName, options.findSeconds);
        if (const auto* error = std::get_if<std::string>(&found)) return fail(*error);
        const auto& address = std::get<ServiceAddress>(found);
        options.host = address.host;
        options.port = address.port;
        std::cerr << "found \"" << options.serviceName << "\" at " << options.host << ":"
                  << options.port << "\n";
    }

    ProbeSession session(options, std::cerr);
    // The outputs are opened before connecting, so a bad path fails without contacting the sender.
    if (auto error = session.openOutputs()) return fail(*error);
    auto connected = connectTcp(options.host, options.port, kConnectSeconds);
    if (const auto* error = std::get_if<std::string>(&connected)) return fail(*error);
    auto error = session.run(std::get<TcpClient>(connected));
    // finish runs even after a failed run, so the files are completed and the summary is still
    // printed. The run's error is reported ahead of any finish error.
    auto finishError = session.finish();
    std::cout << summaryJson(session.summary()) << std::endl;
    if (error) return fail(*error);
    if (finishError) return fail(*finishError);
    return 0;
}
