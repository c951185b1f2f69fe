/*
 * Finds and loads the DeckLink provider library once per process. installedPath picks the
 * environment override or a path relative to the running program. loadDeckLinkProvider opens the
 * library, checks both exported functions and the interface version, and keeps only the iterator
 * factory. Any refusal logs one line and unloads the library; on success the library is never
 * closed, so createIterator stays callable.
 */
#include "decklink_provider.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quillon {

namespace {

std::string installedPath() {
    // An empty variable counts as unset.
    if (const char* chosen = std::getenv(kDeckLinkProviderVariable); chosen && *chosen) {
        return chosen;
    }
    std::error_code error;
    // The program's own path, so a program at /usr/bin/quillon looks in /usr/bin/../lib/quillon.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty path makes loadDeckLinkProvider return nothing quietly.
    if (error) return {};
    return program.parent_path() / ".." / "lib" / "quillon" / kDeckLinkProviderFile;
}

DeckLinkProvider refuse(const std::string& path, const std::string& why, void* library) {
    std::fprintf(stderr, "quillon: DeckLink provider %s refused: %s\n", path.c_str(), why.c_str());
    if (library) dlclose(library);
    return {};
}

}  // namespace

DeckLinkProvider loadDeckLinkProvider(const std::string& path) {
    std::error_code error;
    // The error_code form keeps an unreadable path from throwing; it counts as no provider.
    if (path.empty() || !std::filesystem::exists(path, error)) return {};
    // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here and
    // not on a later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return refuse(path, dlerror(), nullptr);
    const auto version =
        reinterpret_cast<decklink::VersionFunction>(dlsym(library, decklink::kVersionSymbol));
    const auto create = reinterpret_cast<decklink::CreateIteratorFunction>(
        dlsym(library, decklink::kCreateIteratorSymbol));
    if (!version || !create) return refuse(path, "a function is missing", library);
    if (const uint32_t spoken = version(); spoken != decklink::kInterfaceVersion) {
        return refuse(path,
                      "interface version " + std::to_string(spoken) + ", not " +
                          std::to_string(decklink::kInterfaceVersion),
                      library);
    }
    // The library handle is dropped without dlclose, which keeps the function pointer valid.
    return {create};
}

const DeckLinkProvider& deckLinkProvider() {
    // A function-local static: the load runs once, on first call, even with several threads.
    static const DeckLinkProvider provider = loadDeckLinkProvider(installedPath());
    return provider;
}

}  // namespace quillon
