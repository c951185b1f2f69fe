#include "x11_capture.h"

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <memory>
#include <asio/steady_timer.hpp>
#include <chrono>

#include "base/app_error.h"
#include "base/host_time.h"
#include "sources/screen_capture_texts.h"
#include "sources/x11/x11_shm_image.h"

namespace quillon {

namespace {
namespace texts = ScreenCaptureTexts;
using Clock = std::chrono::steady_clock;

// A monitor can go away without an error from the root window; it is looked for this often.
constexpr int kFramesPerMonitorCheck = 30;

bool hasPackedPixels(const X11Connection& x, uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(x.get());
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth) return it.data->bits_per_pixel == 32;
    }
    return false;
}

// Draws the cursor's premultiplied ARGB pixels over the picture; `left`, `top` are where the
// cursor's top-left corner falls in the picture.
void drawCursor(const xcb_xfixes_get_cursor_image_reply_t& cursor, int left, int top,
                uint8_t* picture, int width, int height) {
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(&cursor);
    for (int row = std::max(0, -top); row < cursor.height && top + row < height; ++row) {
        uint8_t* line = picture + size_t(top + row) * width * 4;
        for (int column = std::max(0, -left); column < cursor.width && left + column < width;
             ++column) {
            const uint32_t argb = pixels[size_t(row) * cursor.width + column];
            const uint32_t alpha = argb >> 24;
            if (alpha == 0) continue;
            uint8_t* pixel = line + size_t(left + column) * 4;
            for (int channel = 0; channel < 3; ++channel) {
                const uint32_t source = (argb >> (8 * channel)) & 0xFF;
                pixel[channel] = uint8_t(source + pixel[channel] * (255 - alpha) / 255);
            }
        }
    }
}

class X11Stream : public CaptureStream {
public:
    X11Stream(const std::string& display, const StreamTarget& target,
              const StreamConfiguration& configuration, SerialQueue& queue, StreamHandlers handlers)
        : x_(display), image_(x_), target_(target), handlers_(std::move(handlers)),
          interval_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(configuration.minimumFrameInterval))),
          timer_(queue.context()) {
        if (!x_.has(&xcb_shm_id)) throw AppError(texts::kNoShm);
        cursor_ = configuration.showsCursor && x_.has(&xcb_xfixes_id);
        if (cursor_) {
            XcbReply<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version_reply(
                x_.get(), xcb_xfixes_query_version(x_.get(), 4, 0), nullptr));
        }
        if (target.kind == StreamTarget::Kind::window) {
            openWindow();
        } else {
            openDisplay();
        }
        next_ = Clock::now();
        schedule();
    }

private:
    void openWindow() {
        if (!x_.has(&xcb_composite_id)) throw AppError(texts::kNoComposite);
        XcbReply<xcb_composite_query_version_reply_t>(xcb_composite_query_version_reply(
            x_.get(), xcb_composite_query_version(x_.get(), 0, 2), nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
            x_.get(), xcb_get_geometry(x_.get(), target_.number), nullptr));
        if (!geometry) throw AppError(texts::kWindowClosed);
        if (!hasPackedPixels(x_, geometry->depth)) throw AppError(texts::kUnsupportedDepth);
        // Redirected, the window keeps its own contents off screen, so covering windows don't
        // show in its pictures. The server undoes it when this connection closes.
        xcb_composite_redirect_window(x_.get(), target_.number, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        pixmap_ = xcb_generate_id(x_.get());
    }

    void openDisplay() {
        if (!hasPackedPixels(x_, x_.screen()->root_depth)) throw AppError(texts::kUnsupportedDepth);
        if (!findMonitor()) throw AppError(texts::kDisplayGone);
    }

    bool findMonitor() {
        for (const DisplayInfo& display : listDisplays(x_)) {
            if (display.number == target_.number) {
                area_ = display.frame;
                return true;
            }
        }
        return false;
    }

    void schedule() {
        next_ = std::max(next_ + interval_, Clock::now());
        timer_.expires_at(next_);
        // A wait that had already fired when the stream went is still run by the queue, with
        // no error: the token tells it the stream is gone. Both happen on the queue's thread.
        timer_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](const std::error_code& error) {
            if (!error && !alive.expired()) capture();
        });
    }

    enum class Round { picture, none, ended };

    void capture() {
        const uint64_t host = HostTime::now();
        const Round round = grab();
        if (round == Round::ended) return;
        if (round == Round::picture) {
            handlers_.picture(
                BgraImage{image_.data(), size_t(area_.width) * 4, area_.width, area_.height}, host);
        }
        schedule();
    }

    Round grab() {
        xcb_drawable_t drawable = x_.root();
        ScreenRect origin = area_;  // of the picture, in root coordinates
        xcb_xfixes_get_cursor_image_cookie_t cursorCookie{};
        if (cursor_) cursorCookie = xcb_xfixes_get_cursor_image(x_.get());
        if (target_.kind == StreamTarget::Kind::window) {
            drawable = target_.number;
            const auto geometryCookie = xcb_get_geometry(x_.get(), drawable);
            const auto positionCookie = xcb_translate_coordinates(x_.get(), drawable, x_.root(), 0, 0);
            XcbReply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(x_.get(), geometryCookie, nullptr));
            XcbReply<xcb_translate_coordinates_reply_t> position(
                xcb_translate_coordinates_reply(x_.get(), positionCookie, nullptr));
            if (!geometry || !position) return end(x_.alive() ? texts::kWindowClosed : texts::kServerGone);
            area_ = {0, 0, geometry->width, geometry->height};
            origin = {position->dst_x, position->dst_y, geometry->width, geometry->height};
        } else if (++frames_ % kFramesPerMonitorCheck == 0 && !findMonitor()) {
            return end(x_.alive() ? texts::kDisplayGone : texts::kServerGone);
        }
        XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor;
        if (cursor_) cursor.reset(xcb_xfixes_get_cursor_image_reply(x_.get(), cursorCookie, nullptr));
        if (area_.width <= 0 || area_.height <= 0) return Round::none;
        if (!image_.reserve(size_t(area_.width) * area_.height * 4)) {
            return end(x_.alive() ? texts::kNoSharedMemory : texts::kServerGone);
        }
        // A window is read through the pixmap that holds its contents: reading the window itself
        // fails for any part of it beyond the screen's edges. The pixmap is named anew every
        // round, as resizing or mapping the window again gives it a new one.
        if (target_.kind == StreamTarget::Kind::window) {
            xcb_composite_name_window_pixmap(x_.get(), target_.number, pixmap_);
            drawable = pixmap_;
        }
        xcb_generic_error_t* rawError = nullptr;
        XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            x_.get(),
            xcb_shm_get_image(x_.get(), drawable, int16_t(area_.x), int16_t(area_.y),
                              uint16_t(area_.width), uint16_t(area_.height), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, image_.segment(), 0),
            &rawError));
        XcbError error(rawError);
        if (target_.kind == StreamTarget::Kind::window) xcb_free_pixmap(x_.get(), pixmap_);
        discardEvents();
        if (!x_.alive()) return end(texts::kServerGone);
        // The window was there a moment ago; without a picture now it is unmapped (minimised).
        if (error && target_.kind == StreamTarget::Kind::window) return Round::none;
        if (error) return end(texts::kDisplayGone);
        if (!reply) return Round::none;
        if (cursor) {
            drawCursor(*cursor, cursor->x - cursor->xhot - origin.x, cursor->y - cursor->yhot - origin.y,
                       image_.data(), area_.width, area_.height);
        }
        return Round::picture;
    }

    // Errors of requests whose replies nobody waits for arrive as events; nothing else is asked
    // for, so they go.
    void discardEvents() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x_.get())) std::free(event);
    }

    Round end(const std::string& reason) {
        handlers_.stopped(reason);
        return Round::ended;
    }

    X11Connection x_;
    X11ShmImage image_;
    const StreamTarget target_;
    const StreamHandlers handlers_;
    const Clock::duration interval_;
    bool cursor_ = false;
    xcb_pixmap_t pixmap_ = 0;  // the window's contents during one round
    ScreenRect area_;  // what is captured, in the drawable's coordinates
    int64_t frames_ = 0;
    Clock::time_point next_;
    asio::steady_timer timer_;
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
}  // namespace

std::unique_ptr<CaptureStream> startX11Stream(const std::string& display, const StreamTarget& target,
                                              const StreamConfiguration& configuration,
                                              SerialQueue& queue, StreamHandlers handlers) {
    return std::make_unique<X11Stream>(display, target, configuration, queue, std::move(handlers));
}

}  // namespace quillon
