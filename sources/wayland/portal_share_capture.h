#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/main_loop.h"
#include "base/serial_queue.h"
#include "sources/frame_counter.h"
#include "sources/pixel_buffer_copier.h"
#include "sources/video_frame_source.h"
#include "sources/wayland/portal_session.h"
#include "sources/windows.h"

namespace quillon {

// The picture the desktop's own dialog picks (a monitor or a window), through the ScreenCast
// portal and PipeWire, fitted into 1920 pixels with the cursor drawn in. The choice is
// remembered through a restore token, so the next start need not ask. When the PipeWire stream
// stops it asks the portal again 2 seconds later (with the token); when the portal fails, the user
// cancels or the desktop ends the sharing, it says so and waits until the user picks the choice
// again. Made with std::make_shared only; the last reference may go on any thread.
class PortalShareCapture final : public VideoFrameSource,
                                 public std::enable_shared_from_this<PortalShareCapture> {
public:
    static constexpr const char* kQueueLabel = "quillon.portalshare";
    // Where pictures are delivered: the PipeWire stream's thread.
    static constexpr const char* kDeliveryLabel = "quillon.pipewire";
    static constexpr double kRetrySeconds = 2.0;

    struct Options {
        std::string busAddress;    // empty: the session bus
        std::string restoreToken;  // of the last choice, or empty
        // Main thread: keeps the restore token the portal gave for the next start.
        std::function<void(const std::string& token)> saveToken;
    };

    static std::shared_ptr<PortalShareCapture> make(std::string name, MainLoop& loop,
                                                    Options options);
    PortalShareCapture(std::string name, MainLoop& loop, Options options);
    ~PortalShareCapture() override;

    Stats stats() const override { return counter_.stats(); }
    std::string status() const override;
    bool hasEnded() const override;
    bool restartsWhenListed() const override { return false; }
    void start() override;

private:
    void stopCapture() override;

    // On the queue.
    void begin();
    void started(PortalSession::Started started);
    void portalEnded(const std::string& sentence);
    void streamStopped(const std::string& reason);
    void retry();
    // On the stream's thread.
    void picture(const CapturedImage& image, uint64_t host);

    void setProblem(std::string problem);

    MainLoop& loop_;
    const Options options_;
    FrameCounter counter_;
    PixelBufferCopier copier_;  // on the stream's thread only

    mutable std::mutex lock_;  // guards problem_, stopped_ and ended_
    std::string problem_;
    bool stopped_ = false;
    bool ended_ = false;

    // On the queue only.
    std::string restoreToken_;
    std::unique_ptr<CaptureStream> stream_;
    std::unique_ptr<PortalSession> portal_;

    SerialQueue queue_{kQueueLabel};
};

}  // namespace quillon
