/*
 * Enumerates V4L2 capture nodes through V4l2Io. Each /dev/video node is opened, asked for its
 * capabilities and closed again, and it is kept only when it captures video with streaming I/O.
 * Its uniqueID comes from the matching /dev/v4l/by-id link when one exists. v4l2Cameras and
 * findV4l2Node each run the full scan again.
 */
#include "v4l2_devices.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

namespace quillon {

namespace {

// The V4L2 text fields are fixed-size arrays that need not end in a NUL, so the length is bounded
// by the array size.
std::string text(const uint8_t* bytes, size_t size) {
    const auto* chars = reinterpret_cast<const char*>(bytes);
    return std::string(chars, strnlen(chars, size));
}

// Empty when no by-id link resolves to this node.
std::string linkFor(const std::vector<V4l2Io::Link>& links, const std::string& path) {
    for (const auto& link : links) {
        if (link.target == path) return link.name;
    }
    return {};
}

}  // namespace

std::vector<V4l2Node> v4l2CaptureNodes(V4l2Io& io) {
    const auto links = io.links();
    std::vector<V4l2Node> found;
    for (const auto& path : io.nodes()) {
        const std::string link = linkFor(links, path);
        const int fd = io.open(path);
        // A node refused with EACCES is listed as inaccessible, with its link as both ID and name.
        // A refused node without a matching link is not listed at all.
        if (fd == -EACCES) {
            // UVC devices name their picture node "...-video-index0" and their metadata node
            // "...-video-index1"; without opening the node, that is all we can tell.
            if (link.ends_with("-index0")) found.push_back({path, link, link, false});
            continue;
        }
        if (fd < 0) continue;
        v4l2_capability capability{};
        const bool answered = io.ioctl(fd, VIDIOC_QUERYCAP, &capability) >= 0;
        // Closed before anything else is checked, so none of the branches below leaves a
        // descriptor open.
        io.close(fd);
        if (!answered) continue;
        // device_caps describes this node alone, which is what tells a picture node from a
        // metadata node of the same device. Drivers that do not set V4L2_CAP_DEVICE_CAPS give only
        // the whole device's capabilities.
        const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                  ? capability.device_caps
                                  : capability.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
        const std::string card = text(capability.card, sizeof capability.card);
        const std::string bus = text(capability.bus_info, sizeof capability.bus_info);
        // Without a by-id link, the ID is the bus info and card name joined by a colon.
        found.push_back({path, link.empty() ? bus + ":" + card : link, card, true});
    }
    return found;
}

std::vector<CaptureDeviceInfo> v4l2Cameras(V4l2Io& io) {
    std::vector<CaptureDeviceInfo> cameras;
    for (auto& node : v4l2CaptureNodes(io)) {
        cameras.push_back({std::move(node.uniqueID), std::move(node.name)});
    }
    return cameras;
}

std::optional<V4l2Node> findV4l2Node(V4l2Io& io, const std::string& uniqueID) {
    for (auto& node : v4l2CaptureNodes(io)) {
        if (node.uniqueID == uniqueID) return std::move(node);
    }
    return std::nullopt;
}

}  // namespace quillon
