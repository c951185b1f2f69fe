#include "serial_queue.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include <asio/post.hpp>

namespace quillon {

void nameThisThread(const std::string& label) {
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), core_(std::make_shared<Core>()) {
    thread_ = std::thread([core = core_, label = label_] {
        nameThisThread(label);
        // A closure that throws ends itself, not the program: the queue goes on with the next.
        for (;;) {
            try {
                core->context.run();
                return;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "quillon: %s: %s\n", label.c_str(), error.what());
            }
        }
    });
    threadID_ = thread_.get_id();
}

void SerialQueue::stop() {
    if (!thread_.joinable()) return;
    core_->work.reset();
    core_->context.stop();
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SerialQueue::finishInBackground() {
    if (!thread_.joinable()) return;
    core_->work.reset();
    thread_.detach();
}

void SerialQueue::async(std::function<void()> work) {
    // The closure may end the queue on its thread before this post has returned from waking it:
    // the context must outlive the post.
    const std::shared_ptr<Core> core = core_;
    asio::post(core->context, std::move(work));
}

void SerialQueue::sync(std::function<void()> work) {
    if (isCurrent()) {
#ifndef NDEBUG
        std::fprintf(stderr, "SerialQueue %s: sync called from its own thread, which would wait for ever\n",
                     label_.c_str());
        std::abort();
#else
        work();
        return;
#endif
    }
    std::promise<void> done;
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace quillon
