#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "receiver/quillon_wire.h"
#include "tools/quillon-probe/probe_options.h"
#include "tools/quillon-probe/probe_summary.h"
#include "tools/quillon-probe/tcp_client.h"
#include "tools/quillon-probe/wav_writer.h"

namespace quillon {

// One receiver conversation with a sender: waits for the hello, subscribes, pings, asks for
// keyframes, and writes what arrives into the Annex-B and WAV files. Progress lines go to `log`.
class ProbeSession {
  public:
    ProbeSession(ProbeOptions options, std::ostream& log);

    // Creates the output files; a one-line error when one cannot be created.
    std::optional<std::string> openOutputs();
    // Runs until the time is up, the wanted pictures and pongs are in, or the sender closes.
    // A one-line error when the run could not do its job.
    std::optional<std::string> run(TcpClient& connection);
    // Completes the files (the WAV sizes); a one-line error when that fails.
    std::optional<std::string> finish();

    const ProbeSummary& summary() const { return summary_; }

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    bool finished() const;
    std::optional<std::string> handle(const QuillonWire::Message& message, TcpClient& connection);
    void handleHello(const std::vector<uint8_t>& payload);
    std::optional<std::string> handlePicture(const std::vector<uint8_t>& payload);
    std::optional<std::string> handleSound(const std::vector<uint8_t>& payload);
    void handlePong(const std::vector<uint8_t>& payload);

    ProbeOptions options_;
    std::ostream& log_;
    ProbeSummary summary_;
    std::unique_ptr<std::FILE, FileCloser> h264_;
    std::unique_ptr<WavWriter> wav_;
};

}  // namespace quillon
