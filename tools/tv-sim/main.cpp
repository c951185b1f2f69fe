#include <exception>
#include <iostream>

#include "tools/tv-sim/tvsim_options.h"
#include "tools/tv-sim/tvsim_session.h"

int main(int argc, char** argv) {
    using namespace quillon;
    const auto parsed = parseTvSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (std::holds_alternative<TvSimHelp>(parsed)) {
        std::cout << kTvSimUsage;
        return 0;
    }
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "tv-sim: " << *error << " (see --help)\n";
        return 1;
    }
    const auto& options = std::get<TvSimOptions>(parsed);
    try {
        TvSimSession session(options, std::cerr);
        // The first line, for whoever started us: where to send the stream.
        std::cerr << "listening 127.0.0.1:" << session.port() << std::endl;
        session.run();
        std::cout << tvSimJson(session.summary()) << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "tv-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
