#include "x11_shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace quillon {

bool X11ShmImage::reserve(size_t bytes) {
    if (bytes <= size_) return data_ != nullptr;
    release();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    segment_ = xcb_generate_id(x_.get());
    XcbError error(xcb_request_check(x_.get(), xcb_shm_attach_checked(x_.get(), segment_, id, 0)));
    // Marked for removal at once: the segment lives while we and the server have it attached,
    // and no crash can leave it behind.
    shmctl(id, IPC_RMID, nullptr);
    if (error || !x_.alive()) {
        shmdt(address);
        return false;
    }
    data_ = static_cast<uint8_t*>(address);
    size_ = bytes;
    return true;
}

void X11ShmImage::release() {
    if (!data_) return;
    if (x_.alive()) xcb_shm_detach(x_.get(), segment_);
    shmdt(data_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace quillon
