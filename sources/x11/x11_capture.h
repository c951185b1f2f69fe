#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sources/windows.h"
#include "sources/x11/x11_connection.h"

namespace quillon {

// The RandR monitors of the screen, or the root window as display 0 when there are none.
std::vector<DisplayInfo> listDisplays(const X11Connection& x);

// Captures one window through Composite (its own contents, also when covered) or one monitor
// of the root window, through shared memory, on `queue` at most once per minimum frame interval,
// with the cursor drawn in when asked. The pictures are the captured size; the caller scales.
// Throws AppError when the target is not there or the server lacks what the capture needs.
// The stream must be destroyed on `queue` or after the queue stopped.
std::unique_ptr<CaptureStream> startX11Stream(const std::string& display, const StreamTarget& target,
                                              const StreamConfiguration& configuration,
                                              SerialQueue& queue, StreamHandlers handlers);

}  // namespace quillon
