#pragma once

#include <functional>
#include <memory>

namespace quillon {

// A repeating timer; destroying it stops it.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

// The main thread's run loop as the model sees it. The program runs it on Qt's event loop;
// tests step it by hand so that timers are stepped, not slept.
class MainLoop {
public:
    virtual ~MainLoop() = default;

    // Callable from any thread; `work` runs later on the main thread.
    virtual void post(std::function<void()> work) = 0;
    virtual void postAfter(double seconds, std::function<void()> work) = 0;
    virtual std::unique_ptr<RepeatingTimer> repeat(double intervalSeconds, std::function<void()> work) = 0;
};

}  // namespace quillon
