// Loaded into xdg-desktop-portal-wlr 0.7.0 (LD_PRELOAD) by scripts/lib/wayland-desktop.sh, and only
// there. That version refuses to start a screencast unless the compositor names a DMA-BUF format for
// screencopy, which a compositor without a GPU render node (sway on pixman, as in the tests) never
// does; later versions take shared memory alone. Before each frame's buffer_done, this hands the
// portal's own linux_dmabuf handler the shared-memory buffer's format and size when no DMA-BUF offer
// came: its check passes, it finds no DMA-BUF modifiers, and it negotiates shared memory.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

// From libwayland-client, which the portal has loaded (declared here: no headers needed to build).
struct wl_proxy;
const char* wl_proxy_get_class(struct wl_proxy* proxy);

typedef void (*Handler)(void);
enum { kBuffer, kFlags, kReady, kFailed, kDamage, kLinuxDmabuf, kBufferDone, kHandlers };
static Handler original[kHandlers];
static uint32_t shmFormat, shmWidth, shmHeight, dmabufOffered;

static void onBuffer(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height,
                     uint32_t stride) {
    // wl_shm names its two 32-bit formats 0 and 1; every other one is the DRM fourcc itself.
    shmFormat = format == 0 ? 0x34325241 /* AR24 */ : format == 1 ? 0x34325258 /* XR24 */ : format;
    shmWidth = width, shmHeight = height, dmabufOffered = 0;
    ((void (*)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t))original[kBuffer])(
        data, frame, format, width, height, stride);
}

static void onLinuxDmabuf(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height) {
    dmabufOffered = 1;
    ((void (*)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t))original[kLinuxDmabuf])(data, frame, format,
                                                                                             width, height);
}

static void onBufferDone(void* data, struct wl_proxy* frame) {
    if (!dmabufOffered && original[kLinuxDmabuf])
        ((void (*)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t))original[kLinuxDmabuf])(
            data, frame, shmFormat, shmWidth, shmHeight);
    ((void (*)(void*, struct wl_proxy*))original[kBufferDone])(data, frame);
}

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
    static int (*next)(struct wl_proxy*, void (**)(void), void*);
    if (!next) next = (int (*)(struct wl_proxy*, void (**)(void), void*))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0) return next(proxy, implementation, data);
    static Handler replaced[kHandlers];
    memcpy(original, implementation, sizeof original);
    memcpy(replaced, implementation, sizeof replaced);
    replaced[kBuffer] = (Handler)onBuffer;
    replaced[kLinuxDmabuf] = (Handler)onLinuxDmabuf;
    replaced[kBufferDone] = (Handler)onBufferDone;
    return next(proxy, replaced, data);
}
