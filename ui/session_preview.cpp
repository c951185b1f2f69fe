/*
 * Shows at most one preview session in its own frame view, through a feed of its own. show records
 * the wanted session, clears the view and drops any picture still in the feed. setVisible records
 * whether the window can be seen. Both end in apply, which attaches the session only while visible
 * and detaches it otherwise.
 */
#include "session_preview.h"

#include "frame_view.h"

#include "encode/preview_feed.h"
#include "sources/preview_session.h"

namespace quillon {

SessionPreview::SessionPreview(std::shared_ptr<FrameView> view)
    : view_(std::move(view)), feed_(std::make_shared<PreviewFeed>(view_)) {}

SessionPreview::~SessionPreview() {
    if (attached_) attached_->detach();
}

void SessionPreview::show(std::shared_ptr<PreviewSession> session) {
    if (session == session_) return;
    if (attached_) attached_->detach();
    attached_.reset();
    session_ = std::move(session);
    // A picture of the old session still waiting in the feed goes too.
    feed_->setShown(false);
    view_->clear();
    feed_->setShown(visible_);
    apply();
}

void SessionPreview::setVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    feed_->setShown(visible);
    apply();
}

void SessionPreview::apply() {
    // While hidden, `wanted` is null, so apply detaches whatever is attached.
    const std::shared_ptr<PreviewSession> wanted = visible_ ? session_ : nullptr;
    if (wanted == attached_) return;
    if (attached_) attached_->detach();
    attached_ = wanted;
    if (attached_) attached_->attach([feed = feed_](const PixelBufferRef& picture) { feed->offer(picture); });
}

}  // namespace quillon
