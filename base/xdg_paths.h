#pragma once

#include <filesystem>

namespace quillon {

// $XDG_CONFIG_HOME and $XDG_DATA_HOME, falling back to ~/.config and ~/.local/share when the
// variable is unset or not an absolute path, as the XDG base directory rules ask.
std::filesystem::path xdgConfigHome();
std::filesystem::path xdgDataHome();

}  // namespace quillon
