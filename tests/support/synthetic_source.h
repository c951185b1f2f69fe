#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/pixel_buffer.h"
#include "sources/frame_counter.h"
#include "sources/video_frame_source.h"
#include "tests/support/synthetic_pattern.h"

namespace quillon {

// A picture source for tests: NV12 pictures of the moving pattern at a steady rate, delivered on
// its own thread "quillon.synthetic" like a capture's queue (onPreview, then onFrame).
class SyntheticSource : public VideoFrameSource {
  public:
    static constexpr const char* kQueueLabel = "quillon.synthetic";

    struct Size {
        int width = 0;
        int height = 0;
    };

    struct Options {
        std::string name = "Synthetic picture";
        // Not empty. Picture i has size sizes[(i / framesPerSize) % sizes.size()]; framesPerSize 0
        // keeps the first size.
        std::vector<Size> sizes{{320, 180}};
        int64_t framesPerSize = 0;
        double fps = 30;
        int64_t frameLimit = 0;    // 0: no limit
        bool stampFrames = false;  // draws each picture's number (stampSyntheticFrame)
        // Called on the source's thread with each picture's number and capture host time, just
        // before it is delivered.
        std::function<void(int64_t frame, uint64_t host)> delivered;
    };

    explicit SyntheticSource(Options options);
    ~SyntheticSource() override;

    Stats stats() const override { return counter_.stats(); }
    // The first start() starts the thread; later calls do nothing, as a source serves one start.
    void start() override;

    Size sizeOf(int64_t frame) const;

  protected:
    // Joins the thread: nothing is delivered after it returns. Not from the source's own callbacks.
    void stopCapture() override;

  private:
    void run();

    const Options options_;
    FrameCounter counter_;
    std::shared_ptr<PixelBufferPool> pool_;  // used only on the thread

    std::mutex lock_;  // guards started_ and stopped_
    std::condition_variable wake_;
    bool started_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace quillon
