#pragma once

#include <string>

#include "sources/decklink/decklink_api.h"

namespace quillon {

// Where the DeckLink provider comes from: the path in this environment variable, else
// decklink-provider.so in the program's library folder (../lib/quillon beside the program).
inline constexpr const char* kDeckLinkProviderVariable = "QUILLON_DECKLINK_PROVIDER";
inline constexpr const char* kDeckLinkProviderFile = "decklink-provider.so";

// A loaded provider library; it stays loaded for the life of the process.
struct DeckLinkProvider {
    decklink::CreateIteratorFunction createIterator = nullptr;

    explicit operator bool() const { return createIterator != nullptr; }
};

// Loads the provider at `path`. A file that is not there gives nothing quietly (no provider is
// installed); one that does not load, lacks a function or speaks another interface version
// gives nothing after one log line.
DeckLinkProvider loadDeckLinkProvider(const std::string& path);

// The process's provider, looked for once, on first use.
const DeckLinkProvider& deckLinkProvider();

}  // namespace quillon
