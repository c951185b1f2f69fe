#pragma once

namespace quillon {

// Raises the calling thread to the highest scheduling priority this process may take: real-time
// FIFO where allowed, else the lowest nice value allowed; keeps what it has when nothing is.
void raiseToHighestPriority();

}  // namespace quillon
