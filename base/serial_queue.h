#pragma once

#include <functional>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace quillon {

// A serial queue: one named thread running closures in the order they were posted. Network
// objects bind their sockets to `context()` so their callbacks run on the same thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() { stop(); }

    // Finishes the closure that runs, drops the rest and joins the thread; nothing runs on the
    // queue afterwards. Owners call it first in their destructor so no closure sees them half
    // destroyed. Never call it from the queue itself.
    void stop();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work);
    // Runs `work` on the queue and waits for it; never call it from the queue itself.
    void sync(std::function<void()> work);

    asio::io_context& context() { return context_; }

private:
    std::string label_;
    asio::io_context context_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// Names the calling thread after a queue label (cut to the 15 bytes Linux keeps).
void nameThisThread(const std::string& label);

}  // namespace quillon
