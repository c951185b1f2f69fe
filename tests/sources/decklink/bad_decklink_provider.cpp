// Provider libraries that the program must refuse: one speaks another interface version, the
// other lacks the function that makes an iterator.
#include <cstdint>

#include "sources/decklink/decklink_api.h"

extern "C" {

__attribute__((visibility("default"))) uint32_t quillon_decklink_interface_version() {
#ifdef QUILLON_BAD_VERSION
    return quillon::decklink::kInterfaceVersion + 1;
#else
    return quillon::decklink::kInterfaceVersion;
#endif
}

#ifdef QUILLON_BAD_VERSION
__attribute__((visibility("default"))) quillon::decklink::Iterator* quillon_decklink_create_iterator() {
    return nullptr;
}
#endif
}
