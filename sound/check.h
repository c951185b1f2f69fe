#pragma once

#include <string>

namespace quillon {

// Returns when `status` is 0; otherwise throws AppError with the sound server's error line.
void check(int status, const std::string& action);

}  // namespace quillon
