/*
 * Plans each round of the video-monitor window capture through VideoMonitors::search and keeps the
 * monitor it found. The device name and failure sentence follow that monitor. Each picture whose
 * fingerprint matches the one just before it is dropped before conversion.
 */
#include "screen_window_capture.h"

#include "sources/fingerprint.h"
#include "sources/screen_capture_texts.h"
#include "sources/video_monitors.h"

namespace quillon {

namespace texts = ScreenCaptureTexts;

std::shared_ptr<ScreenWindowCapture> ScreenWindowCapture::make(
    MainLoop& loop, std::shared_ptr<ScreenCaptureService> service) {
    return std::make_shared<ScreenWindowCapture>(loop, std::move(service));
}

ScreenWindowCapture::ScreenWindowCapture(MainLoop& loop,
                                         std::shared_ptr<ScreenCaptureService> service)
    : ScreenCaptureSource(texts::kProToolsDeviceName, kQueueLabel, loop, std::move(service)),
      found_(&VideoMonitors::table().front()) {}

std::string ScreenWindowCapture::deviceName() const { return found_.load()->deviceName; }

std::optional<ScreenCaptureSource::Plan> ScreenWindowCapture::plan(ScreenCaptureService& service) {
    const auto search = VideoMonitors::search(service.shareableContent(false).windows);
    if (!search.chosen) {
        setProblem(search.problem);
        return std::nullopt;
    }
    // An atomic store, since deviceName reads found_ from other threads while this runs on the
    // queue.
    found_ = search.monitor;
    Plan plan;
    plan.target = {StreamTarget::Kind::window, search.chosen->number};
    plan.configuration = {kWidth, kHeight, kFrameInterval, false};
    plan.opening = VideoMonitors::capturing(*search.chosen, *search.monitor);
    return plan;
}

void ScreenWindowCapture::picture(const BgraImage& image, uint64_t host) {
    // Taken before conversion, so that a still picture costs only the fingerprint.
    const uint64_t fingerprint = Fingerprint::of(image);
    // Only the immediately preceding fingerprint is compared, so a picture that returns after
    // another one is delivered again.
    if (fingerprint == lastFingerprint_) return;
    lastFingerprint_ = fingerprint;
    deliverConverted(image, host);
}

std::string ScreenWindowCapture::failure(const std::string& reason) const {
    return texts::couldNotCapture(found_.load()->label, reason);
}

std::string ScreenWindowCapture::streamStopped(const std::string& reason) const {
    return texts::captureStopped(reason);
}

}  // namespace quillon
