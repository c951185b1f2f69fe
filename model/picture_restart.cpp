/*
 * Builds the picture pipeline and the running picture source. restart stops the old source and
 * clears the session, preview and info. It then has makeSource build a source for the kind of
 * deviceID_: the video monitor id, the share prefix, the DeckLink prefix, or else a capture
 * device. Finally it wires the new source's pictures into the pipeline and tells the server its
 * name. The pipeline is made on first use and kept across restarts. tellPictureSource repeats the
 * name to the server only when it differs from the one told last.
 */
#include "model_texts.h"
#include "quillon_model.h"

#include "base/app_error.h"
#include "sources/video_devices.h"

#include <algorithm>

namespace quillon {

std::shared_ptr<QuillonPipeline> QuillonModel::pipeline() {
    // Made once and then shared, so the same pipeline outlives every source that restart replaces.
    if (!pipeline_) pipeline_ = QuillonPipeline::make(server_, deps_.makeEncoder);
    return pipeline_;
}

std::shared_ptr<VideoFrameSource> QuillonModel::makeSource() {
    const SourceFactories& make = deps_.sources;
    const std::string& id = deviceID_;
    if (id == VideoDevices::kProToolsVideoID) return make.videoMonitor ? make.videoMonitor() : nullptr;
    if (id.starts_with(kShareIDPrefix)) {
        if (!make.share) return nullptr;
        auto entry = std::find_if(devices_.begin(), devices_.end(),
                                  [&](const VideoSource& s) { return s.id == id; });
        // A share that is no longer listed is still made, under the generic screen name.
        return make.share(id, entry != devices_.end() ? entry->name : ModelTexts::kTheScreen);
    }
    if (id.starts_with(VideoDevices::kDeckLinkPrefix)) {
        // The rest of the id after the DeckLink prefix is passed to the factory as the device
        // name.
        const std::string deviceName = id.substr(std::string_view(VideoDevices::kDeckLinkPrefix).size());
        return make.deckLink ? make.deckLink(deviceName) : nullptr;
    }
    if (!make.captureDevice) return nullptr;
    // Only an explicit denial stops here with the access note; any other answer goes on to open
    // the device.
    if (make.cameraAccess && make.cameraAccess(id) == CameraAccess::denied) {
        publish(problem_, std::string(ModelTexts::kCameraDenied), Property::problem);
        return nullptr;
    }
    try {
        return make.captureDevice(id);
    } catch (const AppError& error) {
        publish(problem_, error.description, Property::problem);
        return nullptr;
    }
}

void QuillonModel::restart() {
    if (capture_) {
        capture_->stop();
        capture_.reset();
    }
    publish(session_, std::shared_ptr<PreviewSession>(), Property::session);
    if (deps_.framePreview) deps_.framePreview->clear();
    publish(info_, std::string(), Property::info);
    if (deviceID_.empty()) {
        // With no source chosen, the card note shows only when no source is listed at all;
        // otherwise the problem line is cleared.
        publish(problem_, std::string(devices_.empty() ? ModelTexts::kNoPictureSource : ""),
                Property::problem);
        return;
    }
    auto frames = pipeline();
    auto source = makeSource();
    // A null source leaves capture_ empty, so nothing runs until the next restart.
    if (!source) return;

    // Only a source without a preview session of its own feeds the shared frame view.
    if (const auto& feed = previewFeed(); feed && !source->previewSession()) {
        source->setOnPreview([feed](const PixelBufferRef& picture) { feed->offer(picture); });
    }
    // The source is held weakly, and not across the picture's way through the pipeline (which
    // may build an encoder): its own callback must not keep it alive.
    source->setOnFrame([frames, weak = std::weak_ptr<VideoFrameSource>(source)](
                           const PixelBufferRef& picture, uint64_t host) {
        double fps = 0;
        // Once the source is gone, its pictures still reach the pipeline, with an fps of 0.
        if (const auto running = weak.lock()) fps = running->stats().fps;
        frames->frame(picture, host, fps);
    });
    source->start();
    capture_ = source;
    publish(session_, source->previewSession(), Property::session);
    toldPictureName_ = source->deviceName();
    server_->setPictureSource(toldPictureName_, source->snapsToTimecodeFrames());
    publish(problem_, std::string(), Property::problem);
}

void QuillonModel::tellPictureSource() {
    std::string name = capture_->deviceName();
    if (name == toldPictureName_) return;
    toldPictureName_ = std::move(name);
    server_->setPictureSource(toldPictureName_, capture_->snapsToTimecodeFrames());
}

}  // namespace quillon
