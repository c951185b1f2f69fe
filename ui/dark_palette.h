#pragma once

#include <QPalette>

namespace quillon {

// The program is always dark, whatever the desktop's theme.
QPalette darkPalette();

}  // namespace quillon
