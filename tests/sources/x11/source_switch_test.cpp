// Switching the picture over and over while a picture of the old source is inside the pipeline,
// building an encoder: the switch does not wait for that picture, and every old source goes with
// its thread, its X connection and its shared memory, whichever thread lets go of it last.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/desktop_sources.h"
#include "e2e/probe_process.h"
#include "model/model_fixture.h"
#include "sources/screen_share_list.h"
#include "sources/x11/x11_windows.h"
#include "tests/support/fixture_window.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

size_t threadCount() {
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// X connections are the process's sockets that come and go with a source.
size_t socketCount() {
    size_t sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) ++sockets;
    }
    return sockets;
}

// System V shared memory segments this process made that still exist.
size_t sharedMemoryCount() {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the heading
    size_t segments = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key, id, permissions, size, creator;
        if (fields >> key >> id >> permissions >> size >> creator && creator == getpid()) ++segments;
    }
    return segments;
}

struct Resources {
    size_t threads = threadCount();
    size_t sockets = socketCount();
    size_t sharedMemory = sharedMemoryCount();
    bool operator==(const Resources&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Resources& r) {
    return os << r.threads << " threads, " << r.sockets << " sockets, " << r.sharedMemory << " shared memory segments";
}

// An encoder factory that holds every build until the test lets it go, then takes 50 ms more.
class HeldFactory {
public:
    QuillonPipeline::EncoderFactory factory() {
        return [this](int32_t width, int32_t height, int64_t bitrate, double fps,
                      const ColorAttachments& color) {
            {
                std::unique_lock guard(lock_);
                const int ticket = ++entered_;
                changed_.notify_all();
                if (!changed_.wait_for(guard, 5s, [&] { return open_ || released_ >= ticket; })) {
                    heldTooLong_ = true;
                }
            }
            std::this_thread::sleep_for(50ms);
            auto encoder = std::shared_ptr<VideoEncoder>(VideoEncoder::make(width, height, bitrate, fps, color));
            std::lock_guard guard(lock_);
            ++built_;
            return encoder;
        };
    }
    int entered() {
        std::lock_guard guard(lock_);
        return entered_;
    }
    int built() {
        std::lock_guard guard(lock_);
        return built_;
    }
    bool heldTooLong() {
        std::lock_guard guard(lock_);
        return heldTooLong_;
    }
    // Lets every build that has come so far go on; returns how many have come.
    int releaseAll() {
        std::lock_guard guard(lock_);
        released_ = entered_;
        changed_.notify_all();
        return released_;
    }
    // Holds nothing any more.
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int entered_ = 0;
    int released_ = 0;
    int built_ = 0;
    bool open_ = false;
    bool heldTooLong_ = false;
};

class SourceSwitch : public ModelFixture {
protected:
    // The resources once they have held still for half a second (and, given `target`, are back
    // to it), waiting 30 s at most: a replaced source hands its teardown to its own queue, so its
    // connection may outlive the switch by a while on a slow machine.
    Resources settled(const std::optional<Resources>& target = std::nullopt) {
        Resources last;
        int still = 0;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (still < 5 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            loop.advance(QuillonModel::kTickSeconds);
            Resources now;
            still = now == last && (!target || now == *target) ? still + 1 : 0;
            last = now;
        }
        return last;
    }
};

TEST_F(SourceSwitch, OldSourcesGoWithoutTheMainLoopWaitingAndLeaveNothing) {
    QUILLON_REQUIRE_X_SERVER();
    auto service = makeX11ScreenCaptureService();
    const auto displays = service->shareableContent(true).displays;
    ASSERT_FALSE(displays.empty());
    FixtureWindow window({"--title", "Switched", "--class", "app,App", "--size", "640x360"});
    const std::string display = ScreenShareList::kDisplayPrefix + std::to_string(displays.front().number);
    const std::string windowID = ScreenShareList::kWindowPrefix + std::to_string(window.number());

    HeldFactory held;
    makeEncoder = held.factory();
    DesktopSources desktop(loop, service);
    settings().set("quillonDevice", display);
    launch(nullptr, [&](QuillonModel::Dependencies& deps) {
        deps.pictureCatalogue = [&] { return desktop.catalogue(); };
        deps.sources = desktop.factories();
    });
    TempDir dir;
    ProbeProcess probe({"--connect", "127.0.0.1:" + std::to_string(model->server().port()), "--want",
                        "picture", "--pings", "0", "--seconds", "100"},
                       dir.path());
    ASSERT_TRUE(tickUntil([&] { return model->listeners() == 1; }));
    ASSERT_TRUE(tickUntil([&] { return held.entered() == 1; }));
    int seen = held.releaseAll();
    ASSERT_TRUE(tickUntil([&] { return held.built() == 1; }));
    const Resources before = settled();

    // Every switch comes while a picture of the source it replaces is held in the factory; the
    // sizes differ, so each source's first picture builds an encoder.
    model->setDeviceID(windowID);
    auto longest = std::chrono::steady_clock::duration::zero();
    constexpr int kSwitches = 7;  // ends on the display, as it began
    for (int i = 1; i <= kSwitches; ++i) {
        ASSERT_TRUE(tickUntil([&] { return held.entered() > seen; })) << "switch " << i;
        const auto start = std::chrono::steady_clock::now();
        model->setDeviceID(i % 2 == 1 ? display : windowID);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        seen = held.releaseAll();
    }
    ASSERT_TRUE(tickUntil([&] { return held.entered() > seen; }));
    held.open();
    ASSERT_TRUE(tickUntil([&] { return held.built() == held.entered(); }));

    EXPECT_FALSE(held.heldTooLong()) << "a switch waited for the picture in the factory";
    // Well below the 5 s a switch that waits for the held picture takes, with room for a slow machine.
    EXPECT_LT(longest, 2s);
    EXPECT_EQ(settled(before), before);
}

}  // namespace
}  // namespace quillon
