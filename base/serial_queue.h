#pragma once

#include <functional>
#include <memory>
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

    // Finishes the closure that runs, drops the rest and ends the thread; nothing runs on the
    // queue afterwards. From another thread it waits for the thread to end, so owners call it
    // first in their destructor and no closure sees them half destroyed. From the queue itself it
    // returns at once; the running closure finishes after it.
    void stop();
    // Any thread, also the queue itself; returns at once. The thread runs what is queued and what
    // that queues in turn (a stream's last timer), then ends by itself, and the queue object may
    // go meanwhile. What still runs must therefore not point into the queue's owner.
    void finishInBackground();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work);
    // Runs `work` on the queue and waits for it. The queue cannot wait for itself: called from
    // its own thread, a debug build stops the program with a message, others run `work` inline.
    void sync(std::function<void()> work);

    bool isCurrent() const { return std::this_thread::get_id() == threadID_; }

    asio::io_context& context() { return core_->context; }

private:
    // Shared with the thread, so a thread that ends by itself still has its context.
    struct Core {
        asio::io_context context{1};
        asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(context)};
    };

    std::string label_;
    std::shared_ptr<Core> core_;
    std::thread thread_;
    std::thread::id threadID_;
};

// Names the calling thread after a queue label (cut to the 15 bytes Linux keeps).
void nameThisThread(const std::string& label);

}  // namespace quillon
