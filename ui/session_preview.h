#pragma once

#include <memory>

namespace quillon {

class FrameView;
class PreviewFeed;
class PreviewSession;

// Shows a capture device's own preview in a frame view of its own: attached to the device's
// session while the window can be seen, detached while it cannot, so a hidden window costs the
// capture nothing. The session's pictures go through a feed of their own, newest first, so
// converting them never holds up the capture's queue. Main thread.
class SessionPreview {
public:
    explicit SessionPreview(std::shared_ptr<FrameView> view);
    ~SessionPreview();

    SessionPreview(const SessionPreview&) = delete;
    SessionPreview& operator=(const SessionPreview&) = delete;

    // The session to show, or none; showing the same session again changes nothing.
    void show(std::shared_ptr<PreviewSession> session);
    void setVisible(bool visible);
    const std::shared_ptr<PreviewSession>& attached() const { return attached_; }

private:
    void apply();

    std::shared_ptr<FrameView> view_;
    std::shared_ptr<PreviewFeed> feed_;
    std::shared_ptr<PreviewSession> session_;
    std::shared_ptr<PreviewSession> attached_;
    bool visible_ = true;
};

}  // namespace quillon
