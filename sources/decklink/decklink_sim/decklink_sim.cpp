// A DeckLink provider without a card: devices, inputs, display modes and frames as configured,
// delivered on a thread of each input as the card maker's driver delivers them.
#include "decklink_sim.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sources/decklink/decklink_api.h"

using namespace quillon;
using namespace quillon::decklink;

namespace {

// 24000/1001 ≈ 23.976 frames a second, a period of about 41.7 ms.
constexpr double kFramesPerSecond = 24000.0 / 1001.0;
// How long post waits for its event to run before reporting failure.
constexpr auto kControlWait = std::chrono::seconds(10);

struct Mode {
    uint32_t code;
    const char* name;
    int32_t width;
    int32_t height;
};

// 1080p 23.98 under the code the program asks for; the others under codes of the simulation.
constexpr Mode kModes[] = {
    {kDisplayMode1080p2398, "1080p23.98", 1920, 1080},
    {fourcc("Sp25"), "1080p25", 1920, 1080},
    {fourcc("Sp30"), "1080p29.97", 1920, 1080},
    {fourcc("S72p"), "720p59.94", 1280, 720},
};

// A linear search of kModes; an unknown code gives null, which enableVideoInput and displayMode
// turn into kFailed.
const Mode* modeFor(uint32_t code) {
    for (const auto& mode : kModes) {
        if (mode.code == code) return &mode;
    }
    return nullptr;
}

// Copies at most size − 1 bytes and always terminates: "1080p23.98" into a 6-byte buffer gives
// "1080p".
void copyName(const std::string& text, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    const size_t count = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = 0;
}

// Counted objects that delete themselves; the devices and inputs are kept by the registry too.
template <typename Interface>
class Counted : public Interface {
  public:
    // These objects offer no interface beyond their own; the out pointer is cleared when one is
    // given.
    Result queryInterface(InterfaceID, void** object) override {
        if (object) *object = nullptr;
        return kNoInterface;
    }
    // The count starts at 1, the creator's reference, and is atomic because frames and callbacks
    // cross threads.
    uint32_t addRef() override { return ++references_; }
    uint32_t release() override {
        const uint32_t left = --references_;
        // Objects must be made with new, since the last release deletes them.
        if (left == 0) delete this;
        return left;
    }

  private:
    std::atomic<uint32_t> references_{1};
};

class SimMode final : public Counted<DisplayMode> {
  public:
    // mode_ refers into kModes, which lives for the whole program.
    explicit SimMode(const Mode& mode) : mode_(mode) {}
    Result name(char* buffer, size_t size) override {
        copyName(mode_.name, buffer, size);
        return kOk;
    }
    uint32_t displayMode() override { return mode_.code; }

  private:
    const Mode& mode_;
};

// A frame in 8-bit 4:2:2 (or another format in name only): a luma ramp across the picture that
// moves by `shift` columns, on neutral chroma. Rows carry padding, as a card's do.
class SimFrame final : public VideoInputFrame, public VideoBuffer {
  public:
    SimFrame(uint32_t flags, uint32_t format, int32_t width, int32_t height, int shift, bool fast)
        : flags_(flags), format_(format), width_(width), height_(height), fast_(fast),
          shift_(shift) {
        // Rows are padded to a multiple of 128 bytes: width 1920 gives exactly 3840, width 100
        // gives 200 rounded up to 256.
        rowBytes_ = width > 0 ? (width * 2 + 127) / 128 * 128 : 0;
        // A negative width or height counts as zero, giving an empty buffer.
        bytes_.assign(size_t(std::max(rowBytes_, 0)) * size_t(std::max(height, 0)), 0);
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = bytes_.data() + size_t(y) * size_t(rowBytes_);
            // Each pair of pixels is written as chroma, luma, chroma, luma, both luma bytes taken
            // from the even column; with an odd width the last column stays zero.
            for (int32_t x = 0; x + 1 < width; x += 2) {
                const uint8_t luma = ramp(x);
                row[x * 2] = 128;
                row[x * 2 + 1] = luma;
                row[x * 2 + 2] = 128;
                row[x * 2 + 3] = luma;
            }
        }
    }

    // The luma of column `x`: 16 at the left edge to 235 at the right, moved by the shift.
    uint8_t ramp(int32_t x) const {
        // At width 1920, shift 0: column 0 gives 16, column 1919 gives 16 + 1919 × 219 / 1919 =
        // 235. With shift 8, column 1912 wraps to 0 and gives 16.
        return uint8_t(16 + ((x + shift_) % width_) * 219 / std::max(width_ - 1, 1));
    }

    // Only VideoBuffer is offered, and the answer counts as a new reference the caller releases.
    Result queryInterface(InterfaceID id, void** object) override {
        if (id != InterfaceID::videoBuffer) {
            *object = nullptr;
            return kNoInterface;
        }
        addRef();
        *object = static_cast<VideoBuffer*>(this);
        return kOk;
    }
    // The frame keeps its own count because it implements two interfaces rather than deriving from
    // Counted.
    uint32_t addRef() override { return ++references_; }
    uint32_t release() override {
        const uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }
    uint32_t flags() override { return flags_; }
    int32_t width() override { return width_; }
    int32_t height() override { return height_; }
    int32_t rowBytes() override { return rowBytes_; }
    uint32_t pixelFormat() override { return format_; }
    Result pixelBuffer(PixelBufferRef* buffer) override {
        // Only a fast input's 2vuy frames hand out a pixel buffer; every other frame makes the
        // caller read bytes() instead.
        if (!fast_ || format_ != kPixelFormat8BitYUV) return kNoInterface;
        // A new NV12 pool for each frame. The luma plane gets the same ramp, and every chroma byte
        // is 128, neutral.
        auto pool = PixelBufferPool::make(width_, height_, PixelFormat::nv12);
        if (!pool) return kFailed;
        *buffer = pool->draw();
        const Plane& y = (*buffer)->plane(0);
        const Plane& uv = (*buffer)->plane(1);
        for (int32_t row = 0; row < height_; ++row) {
            // Luma is written for every column here, not for pairs, so odd columns can differ from
            // the bytes() picture.
            for (int32_t x = 0; x < width_; ++x) y.data[size_t(row) * y.bytesPerRow + x] = ramp(x);
        }
        for (int row = 0; row < uv.height; ++row) {
            // Only each row's rowBytes are set, so the padding out to bytesPerRow is left as the
            // pool drew it.
            std::memset(uv.data + size_t(row) * uv.bytesPerRow, 128, size_t(uv.rowBytes));
        }
        return kOk;
    }
    Result startAccess() override { return kOk; }
    // Access needs no mapping: the bytes stay valid while the frame holds a reference.
    Result bytes(const void** bytes) override {
        *bytes = bytes_.data();
        return kOk;
    }
    Result endAccess() override { return kOk; }

  private:
    // Private, so only the last release can delete a frame.
    ~SimFrame() = default;

    std::atomic<uint32_t> references_{1};
    uint32_t flags_;
    uint32_t format_;
    int32_t width_;
    int32_t height_;
    int32_t rowBytes_ = 0;
    bool fast_;
    int shift_;
    std::vector<uint8_t> bytes_;
};

// One device's settings, parsed from one configuration entry.
struct Options {
    std::string name;
    bool output = false, busy = false, noDetection = false, noStart = false, automatic = false,
         fast = false;
};

class SimInput final : public Counted<Input> {
  public:
    explicit SimInput(const Options& options) : options_(options) {}

    // The new callback gets its reference before the old one is released, so setting the same
    // callback again never drops its last reference.
    Result setCallback(InputCallback* callback) override {
        std::lock_guard guard(lock_);
        if (callback) callback->addRef();
        if (callback_) callback_->release();
        callback_ = callback;
        return kOk;
    }
    Result enableVideoInput(uint32_t mode, uint32_t format, uint32_t flags) override {
        std::lock_guard guard(lock_);
        // Every call is recorded, failed ones too, for quillon_decklink_sim_enables.
        enables_.push_back({mode, format, flags});
        // busy or an unknown mode always fails; no-detection fails only when the call asks for
        // format detection.
        if (options_.busy || !modeFor(mode)) return kFailed;
        if (options_.noDetection && (flags & kEnableFormatDetection)) return kFailed;
        mode_ = modeFor(mode);
        return kOk;
    }
    Result displayMode(uint32_t code, DisplayMode** mode) override {
        const Mode* found = modeFor(code);
        if (!found) return kFailed;
        *mode = new SimMode(*found);
        return kOk;
    }
    Result startStreams() override {
        // no-start fails before any state changes.
        if (options_.noStart) return kFailed;
        std::lock_guard guard(lock_);
        paused_ = false;
        // After a pause, a second start only unpauses. stopStreams moves the thread out, so a
        // start after a stop makes a new thread.
        if (!thread_.joinable()) {
            stopping_ = false;
            thread_ = std::thread([this] { run(); });
        }
        return kOk;
    }
    Result pauseStreams() override {
        std::lock_guard guard(lock_);
        paused_ = true;
        return kOk;
    }
    Result flushStreams() override { return kOk; }
    Result stopStreams() override {
        std::thread thread;
        {
            std::lock_guard guard(lock_);
            // stopping_ is set and the thread taken under the lock; the notify after it wakes run
            // wherever it waits.
            stopping_ = true;
            thread = std::move(thread_);
        }
        changed_.notify_all();
        if (!thread.joinable()) return kOk;
        // From inside its own callback the thread ends once the callback returns.
        if (thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, so stopping from inside a callback detaches it and lets
            // run see stopping_ after the callback returns.
            thread.detach();
        } else {
            thread.join();
        }
        return kOk;
    }
    Result disableVideoInput() override { return kOk; }

    // Runs `event` on the input's thread and waits for it; false when the input does not stream.
    bool post(std::function<void(InputCallback&)> event) {
        // done is shared so the flag outlives this call when the wait times out and the event runs
        // later.
        auto done = std::make_shared<bool>(false);
        std::unique_lock guard(lock_);
        // Fails when streams were never started, were stopped, or are paused.
        if (!thread_.joinable() || paused_) return false;
        events_.push_back([event = std::move(event), done, this](InputCallback& callback) {
            event(callback);
            // The flag is set under lock_ so the waiter's predicate sees it.
            std::lock_guard finished(lock_);
            *done = true;
            changed_.notify_all();
        });
        changed_.notify_all();
        // False when the event has not run within kControlWait; the event stays queued all the
        // same.
        return changed_.wait_for(guard, kControlWait, [&] { return *done; });
    }

    std::vector<std::array<uint32_t, 3>> enables() {
        std::lock_guard guard(lock_);
        return enables_;
    }

    const Options& options() const { return options_; }
    const Mode* mode() {
        std::lock_guard guard(lock_);
        return mode_;
    }

  private:
    // Either sends a frame every period (auto) or only runs posted events; queued events come
    // first in both cases.
    void run() {
        const auto period = std::chrono::duration<double>(1.0 / kFramesPerSecond);
        auto next = std::chrono::steady_clock::now();
        int shift = 0;
        std::unique_lock guard(lock_);
        while (!stopping_) {
            if (events_.empty() && options_.automatic) {
                // A true predicate means the wait ended for a stop or an event, so the loop starts
                // over; false means the frame time came.
                if (changed_.wait_until(guard, next, [&] { return stopping_ || !events_.empty(); })) {
                    continue;
                }
                // next moves by one period instead of restarting from now, so a late thread sends
                // frames back to back until it has caught up.
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                // While paused, or with no callback or mode, the period passes without a frame.
                if (paused_ || !callback_ || !mode_) continue;
                InputCallback* callback = callback_;
                // The callback is held and the mode copied so lock_ can be dropped during the
                // call, which may itself call setCallback, pauseStreams or stopStreams.
                callback->addRef();
                const Mode mode = *mode_;
                guard.unlock();
                auto* frame = new SimFrame(0, kPixelFormat8BitYUV, mode.width, mode.height,
                                           shift += 8, options_.fast);
                callback->videoInputFrameArrived(frame, nullptr);
                frame->release();
                callback->release();
                guard.lock();
                continue;
            }
            // Without auto, the thread sleeps until a stop or an event.
            changed_.wait(guard, [&] { return stopping_ || !events_.empty(); });
            if (stopping_ || events_.empty()) continue;
            auto event = std::move(events_.front());
            events_.pop_front();
            InputCallback* callback = callback_;
            // With no callback the event is dropped unrun, so its post waits out kControlWait and
            // returns false.
            if (!callback) continue;
            callback->addRef();
            guard.unlock();
            event(*callback);
            callback->release();
            guard.lock();
        }
    }

    const Options options_;
    std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    InputCallback* callback_ = nullptr;
    const Mode* mode_ = nullptr;
    bool paused_ = false;
    bool stopping_ = false;
    std::deque<std::function<void(InputCallback&)>> events_;
    std::vector<std::array<uint32_t, 3>> enables_;
    std::thread thread_;
};

class SimDevice final : public Counted<Device> {
  public:
    // An output device has no input, so asking it for Input gives kNoInterface.
    explicit SimDevice(const Options& options) : options_(options) {
        if (!options.output) input_ = new SimInput(options);
    }
    Result queryInterface(InterfaceID id, void** object) override {
        *object = nullptr;
        if (id != InterfaceID::input || !input_) return kNoInterface;
        input_->addRef();
        *object = static_cast<Input*>(input_);
        return kOk;
    }
    Result displayName(char* buffer, size_t size) override {
        copyName(options_.name, buffer, size);
        return kOk;
    }
    Result modelName(char* buffer, size_t size) override {
        copyName("DeckLink Simulated", buffer, size);
        return kOk;
    }
    SimInput* input() { return input_; }

  private:
    const Options options_;
    SimInput* input_ = nullptr;  // one reference is the device's own, kept while the process runs
};

// Never destroyed: inputs may still run at exit.
struct Registry {
    std::mutex lock;  // guards the rest
    std::vector<SimDevice*> devices;  // each holds one reference of the registry
    std::vector<SimDevice*> retired;  // replaced devices, kept: a caller may still hold one
    bool configured = false;
};
Registry& registry() {
    // Made with new and never deleted, so running inputs can still reach it at exit.
    static auto* instance = new Registry;
    return *instance;
}

// An entry is "name|option,option": "Card A|auto,fast" gives name "Card A" with automatic and fast
// set. Unknown options are ignored, and an entry without a bar is a name only.
Options parse(const std::string& entry) {
    Options options;
    const auto bar = entry.find('|');
    options.name = entry.substr(0, bar);
    if (bar == std::string::npos) return options;
    std::stringstream rest(entry.substr(bar + 1));
    for (std::string option; std::getline(rest, option, ',');) {
        options.output |= option == "output";
        options.busy |= option == "busy";
        options.noDetection |= option == "no-detection";
        options.noStart |= option == "no-start";
        options.automatic |= option == "auto";
        options.fast |= option == "fast";
    }
    return options;
}

void configure(const std::string& devices) {
    Registry& all = registry();
    std::lock_guard guard(all.lock);
    // The previous devices move to retired and are never released, so pointers from earlier
    // iterators or inputAt stay valid.
    all.retired.insert(all.retired.end(), all.devices.begin(), all.devices.end());
    all.devices.clear();
    std::stringstream list(devices);
    for (std::string entry; std::getline(list, entry, ';');) {
        // Empty entries, as between ";;", are skipped.
        if (!entry.empty()) all.devices.push_back(new SimDevice(parse(entry)));
    }
    // Marked configured even for an empty list, so the environment is not read again.
    all.configured = true;
}

std::vector<SimDevice*> devices() {
    Registry& all = registry();
    {
        std::lock_guard guard(all.lock);
        if (all.configured) return all.devices;
    }
    // The first use without an explicit configure reads the list from QUILLON_DECKLINK_SIM; unset
    // means no devices.
    const char* fromEnvironment = std::getenv("QUILLON_DECKLINK_SIM");
    configure(fromEnvironment ? fromEnvironment : "");
    std::lock_guard guard(all.lock);
    return all.devices;
}

SimInput* inputAt(int index) {
    // The index counts every device, output ones too; an output device gives a null input.
    const auto all = devices();
    if (index < 0 || size_t(index) >= all.size()) return nullptr;
    return all[size_t(index)]->input();
}

class SimIterator final : public Counted<Iterator> {
  public:
    // A snapshot of the list at creation; a later configure does not change what this iterator
    // walks.
    SimIterator() : devices_(devices()) {}
    Result next(Device** device) override {
        // kFalse at the end, and on every call after it.
        if (position_ >= devices_.size()) return kFalse;
        // The reference goes to the caller.
        devices_[position_]->addRef();
        *device = devices_[position_++];
        return kOk;
    }

  private:
    std::vector<SimDevice*> devices_;
    size_t position_ = 0;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t quillon_decklink_interface_version() {
    return kInterfaceVersion;
}

__attribute__((visibility("default"))) Iterator* quillon_decklink_create_iterator() {
    return new SimIterator();
}

// A null list is the same as an empty one: no devices.
void quillon_decklink_sim_configure(const char* devices) { configure(devices ? devices : ""); }

int quillon_decklink_sim_frame(int index, uint32_t flags, uint32_t pixelFormat, int32_t width,
                               int32_t height) {
    SimInput* input = inputAt(index);
    // fast is read here and captured by value so the frame built on the input's thread does not
    // reach back into the options.
    const bool fast = input && input->options().fast;
    // 0 once the callback has returned; -1 for an index with no input, an input not streaming or
    // paused, or a timeout.
    return input && input->post([=](InputCallback& callback) {
               auto* frame = new SimFrame(flags, pixelFormat, width, height, 0, fast);
               callback.videoInputFrameArrived(frame, nullptr);
               frame->release();
           })
               ? 0
               : -1;
}

int quillon_decklink_sim_mode_change(int index, uint32_t displayMode) {
    SimInput* input = inputAt(index);
    const Mode* mode = modeFor(displayMode);
    // An unknown mode code fails without posting anything.
    return input && mode && input->post([mode](InputCallback& callback) {
               auto* changed = new SimMode(*mode);
               callback.videoInputFormatChanged(kDisplayModeChanged, changed, 0);
               changed->release();
           })
               ? 0
               : -1;
}

int quillon_decklink_sim_enables(int index, uint32_t* modes, uint32_t* formats, uint32_t* flags,
                                 int max) {
    SimInput* input = inputAt(index);
    if (!input) return 0;
    const auto enables = input->enables();
    // At most max entries are written, but the full count is returned: with 5 recorded and max 3,
    // three are copied and 5 comes back.
    for (size_t i = 0; i < enables.size() && int(i) < max; ++i) {
        modes[i] = enables[i][0];
        formats[i] = enables[i][1];
        flags[i] = enables[i][2];
    }
    return int(enables.size());
}

}  // extern "C"
