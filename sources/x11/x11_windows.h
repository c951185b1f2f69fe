#pragma once

#include <memory>
#include <string>

#include "sources/windows.h"

namespace quillon {

// The X11 service on the display named `display`, or on $DISPLAY when it is empty.
std::shared_ptr<ScreenCaptureService> makeX11ScreenCaptureService(std::string display = {});

}  // namespace quillon
