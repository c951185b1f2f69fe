#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/probe_process.h"
#include "model/model_fixture.h"
#include "tools/decode/h264_decoder.h"

namespace quillon {

// A model whose picture quillon-probe receives on loopback; libavcodec decodes what it wrote.
class ProbedModel : public ModelFixture {
  protected:
    struct Probed {
        ProbeProcess::Result result;
        std::unique_ptr<H264Decoder> decoder = std::make_unique<H264Decoder>();
    };

    // Waits for the probe to count as a receiver and to take `frames` pictures.
    Probed probe(int frames, int seconds) {
        TempDir dir;
        const auto h264 = dir.path() / "picture.h264";
        ProbeProcess probe({"--connect", "127.0.0.1:" + std::to_string(model->server().port()),
                            "--want", "picture", "--pings", "0", "--frames",
                            std::to_string(frames), "--seconds", std::to_string(seconds),
                            "--h264", h264.string()},
                           dir.path());
        Probed probed;
        EXPECT_TRUE(tickUntil([&] { return model->listeners() == 1; }));
        probed.result = probe.wait();
        const std::string bytes = ProbeProcess::read(h264);
        // The file holds several pictures: the parser cuts it into access units.
        probed.decoder->decodeStream({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        return probed;
    }

    // The first picture of a probe that ended well and decoded without errors; null otherwise,
    // with the failure recorded.
    const H264Decoder::Picture* firstPicture(const Probed& probed) {
        EXPECT_EQ(probed.result.exitCode, 0)
            << probed.result.err << " / " << model->capture()->status();
        EXPECT_EQ(probed.decoder->errors, 0);
        EXPECT_FALSE(probed.decoder->pictures.empty());
        if (probed.result.exitCode != 0 || probed.decoder->pictures.empty())
            return nullptr;
        return &probed.decoder->pictures.front();
    }
};

}  // namespace quillon
