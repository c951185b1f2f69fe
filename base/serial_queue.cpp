#include "serial_queue.h"

#include <pthread.h>

#include <future>

#include <asio/post.hpp>

namespace quillon {

void nameThisThread(const std::string& label) {
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), work_(asio::make_work_guard(context_)) {
    thread_ = std::thread([this] {
        nameThisThread(label_);
        context_.run();
    });
}

void SerialQueue::stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    context_.stop();
    thread_.join();
}

void SerialQueue::async(std::function<void()> work) { asio::post(context_, std::move(work)); }

void SerialQueue::sync(std::function<void()> work) {
    std::promise<void> done;
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace quillon
