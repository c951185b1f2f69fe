/*
 * Works out the XDG config and data base directories, falling back to folders under the home
 * directory.
 */
#include "xdg_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quillon {

namespace {

std::filesystem::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    // An empty HOME counts as unset. The password database is tried next, and the root directory
    // is the last resort.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path fromEnv(const char* variable, const char* fallbackUnderHome) {
    // Only absolute values count: XDG_CONFIG_HOME=cfg falls back to $HOME/.config.
    if (const char* v = std::getenv(variable); v && *v == '/') return v;
    return home() / fallbackUnderHome;
}

}  // namespace

std::filesystem::path xdgConfigHome() { return fromEnv("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path xdgDataHome() { return fromEnv("XDG_DATA_HOME", ".local/share"); }

}  // namespace quillon
