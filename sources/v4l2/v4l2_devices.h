#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sources/v4l2/v4l2_io.h"
#include "sources/video_devices.h"

namespace quillon {

// One V4L2 node that captures pictures.
struct V4l2Node {
    std::string path;      // "/dev/video0"
    std::string uniqueID;  // the by-id link's name, else bus info and card
    std::string name;      // the card's name
    bool accessible = true;  // false when the node refused to open (EACCES)

    bool operator==(const V4l2Node&) const = default;
};

// The nodes with the video capture capability and streaming, in node order. Metadata and output
// nodes are left out. A node we may not open is listed under its by-id name when that name says
// it is a device's first (picture) node, so that choosing it can say why it does not start.
std::vector<V4l2Node> v4l2CaptureNodes(V4l2Io& io);

// The same nodes as the catalogue lists capture devices.
std::vector<CaptureDeviceInfo> v4l2Cameras(V4l2Io& io);

std::optional<V4l2Node> findV4l2Node(V4l2Io& io, const std::string& uniqueID);

}  // namespace quillon
