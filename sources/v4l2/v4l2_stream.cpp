/*
 * Runs one V4L2 capture node. open() maps open errors to user sentences, configure() sets the
 * chosen format and maps the driver's buffers, and start() posts run() on a serial queue. run()
 * queues every buffer, turns streaming on and polls both the device and an eventfd; take()
 * converts each finished buffer, returns it to the driver and hands the picture to the callback.
 * stop() writes the eventfd, and end() records why the stream ended by itself.
 */
#include "v4l2_stream.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/app_error.h"
#include "base/host_time.h"
#include "sources/capture_device_texts.h"

namespace quillon {

namespace {

// The driver's time stamp when it is taken on the monotonic clock, which is our host clock;
// otherwise the time the buffer reached us.
uint64_t hostTicks(const v4l2_buffer& buffer) {
    const bool monotonic = (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) ==
                           V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    // Seconds and microseconds become nanoseconds, so 12 s and 500 µs give 12,000,500,000. A zero
    // stamp is treated as missing.
    const uint64_t ticks = uint64_t(buffer.timestamp.tv_sec) * 1'000'000'000u +
                           uint64_t(buffer.timestamp.tv_usec) * 1'000u;
    return monotonic && ticks != 0 ? ticks : HostTime::now();
}

// These errors are taken to mean that the node or its device is no longer there, which the user is
// told as not found.
bool gone(int error) { return error == -ENODEV || error == -ENXIO || error == -ENOENT; }

}  // namespace

std::shared_ptr<V4l2Stream> V4l2Stream::open(std::shared_ptr<V4l2Io> io, const V4l2Node& node) {
    const int fd = io->open(node.path);
    if (gone(fd)) throw AppError(CaptureDeviceTexts::kNotFound);
    // Permission and busy errors are reported as the device refusing; any other failure carries
    // the system's error text.
    if (fd == -EACCES || fd == -EBUSY || fd == -EPERM) {
        throw AppError(CaptureDeviceTexts::refused(node.name));
    }
    if (fd < 0) throw AppError(CaptureDeviceTexts::openFailed(node.name, std::strerror(-fd)));
    // Made here because the constructor is private. If configure() throws, dropping the shared
    // pointer runs the destructor, which unmaps whatever was mapped and closes the descriptor.
    std::shared_ptr<V4l2Stream> stream(new V4l2Stream(std::move(io), fd, node.name));
    stream->configure();
    return stream;
}

// A failed eventfd leaves wake_ negative, and stop() and release() then skip it.
V4l2Stream::V4l2Stream(std::shared_ptr<V4l2Io> io, int fd, std::string name)
    : io_(std::move(io)), fd_(fd), name_(std::move(name)), wake_(eventfd(0, EFD_CLOEXEC)) {}

V4l2Stream::~V4l2Stream() {
    release();
    // The last reference went on the queue itself: its thread is let go by another one.
    if (queue_ && std::this_thread::get_id() == queueThread_.load()) {
        std::thread([queue = std::move(queue_)] { queue->stop(); }).detach();
    }
}

void V4l2Stream::release() {
    for (const auto& buffer : buffers_) io_->unmap(buffer.address, buffer.length);
    buffers_.clear();
    io_->close(fd_);
    if (wake_ >= 0) ::close(wake_);
}

void V4l2Stream::configure() {
    v4l2_capability capability{};
    if (io_->ioctl(fd_, VIDIOC_QUERYCAP, &capability) < 0) {
        throw AppError(CaptureDeviceTexts::kSetupFailed);
    }
    // The format is chosen from the list the driver offers, before it is set.
    const auto preferred = preferredFormat(offeredFormats(*io_, fd_));
    if (!preferred) throw AppError(CaptureDeviceTexts::kSetupFailed);

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = uint32_t(preferred->width);
    format.fmt.pix.height = uint32_t(preferred->height);
    format.fmt.pix.pixelformat = preferred->fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // EBUSY is reported as the device refusing, and any other error as a setup failure.
    if (const int result = io_->ioctl(fd_, VIDIOC_S_FMT, &format); result < 0) {
        if (result == -EBUSY) throw AppError(CaptureDeviceTexts::refused(name_));
        throw AppError(CaptureDeviceTexts::kSetupFailed);
    }
    // The driver may have answered with something close to what we asked for.
    const v4l2_pix_format& set = format.fmt.pix;
    // The answer is checked again because the driver may substitute another pixel format or size.
    // Its bytes per line and image size are kept for the conversion in take().
    if (!isCaptureFourcc(set.pixelformat) || set.width == 0 || set.height == 0) {
        throw AppError(CaptureDeviceTexts::kSetupFailed);
    }
    format_ = {set.pixelformat, int(set.width), int(set.height), set.bytesperline,
               set.sizeimage};

    v4l2_requestbuffers request{};
    // The driver may grant a different number of buffers than kBufferCount. request.count holds
    // its answer, and every granted buffer is mapped.
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (const int result = io_->ioctl(fd_, VIDIOC_REQBUFS, &request); result < 0) {
        if (result == -EBUSY) throw AppError(CaptureDeviceTexts::refused(name_));
        throw AppError(CaptureDeviceTexts::kSetupFailed);
    }
    if (request.count == 0) throw AppError(CaptureDeviceTexts::kSetupFailed);
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        // QUERYBUF gives each buffer's length and the offset to map it at. A failure here leaves
        // the earlier mappings in buffers_, which release() undoes when the throw destroys the
        // stream.
        if (io_->ioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0) {
            throw AppError(CaptureDeviceTexts::kSetupFailed);
        }
        void* address = io_->map(fd_, buffer.length, off_t(buffer.m.offset));
        if (!address) throw AppError(CaptureDeviceTexts::kSetupFailed);
        buffers_.push_back({address, buffer.length});
    }
}

void V4l2Stream::start(Deliver deliver) {
    // The closure holds a reference from shared_from_this, so the stream and its mappings stay
    // alive while run() executes, even after the owner lets go.
    queue_ = std::make_shared<SerialQueue>(kQueueLabel);
    queue_->async([self = shared_from_this(), deliver = std::move(deliver)] { self->run(deliver); });
}

void V4l2Stream::stop() {
    // exchange makes repeated calls do nothing. The eventfd write wakes the poll in run() so that
    // the loop sees stopped_.
    if (stopped_.exchange(true)) return;
    const uint64_t one = 1;
    if (wake_ >= 0) [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
}

void V4l2Stream::retire() {
    stop();
    if (std::this_thread::get_id() == queueThread_.load()) {
        // Inside a picture's callback: the loop ends when that call returns, without the owner.
        ownerGone_ = true;
    } else if (queue_) {
        // The loop calls into the owner; it ends before the owner goes. A run that never began
        // is dropped with the queue, and with it its hold on this stream.
        queue_->stop();
        queue_.reset();
    }
}

void V4l2Stream::run(Deliver deliver) {
    // Recorded first so that retire() and the destructor can tell whether they are running on this
    // queue's thread.
    queueThread_ = std::this_thread::get_id();
    // Every buffer goes to the driver before streaming starts. A stop in between makes the run
    // return before STREAMON.
    for (uint32_t index = 0; index < buffers_.size() && !stopped_; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (io_->ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) return end(CaptureDeviceTexts::kSetupFailed);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (stopped_) return;
    if (const int result = io_->ioctl(fd_, VIDIOC_STREAMON, &type); result < 0) {
        if (gone(result)) return end(CaptureDeviceTexts::kNotFound);
        return end(result == -EBUSY ? CaptureDeviceTexts::refused(name_)
                                    : std::string(CaptureDeviceTexts::kSetupFailed));
    }
    while (!stopped_ && !ownerGone_) {
        // With no timeout, the wait ends only on a finished buffer, the wake eventfd, or a poll
        // error.
        pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            end(CaptureDeviceTexts::kNotFound);
            break;
        }
        // The wake is checked before the device, so a stop wins even when a buffer is ready at the
        // same moment.
        if (waits[1].revents) break;
        if (waits[0].revents && !take(deliver)) break;
    }
    // Reached whether the loop left because of a stop, a retired owner or end(); the early returns
    // above skip it.
    io_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
}

bool V4l2Stream::take(const Deliver& deliver) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    const int result = io_->ioctl(fd_, VIDIOC_DQBUF, &buffer);
    // The descriptor is non-blocking, so a wake with no finished buffer gives EAGAIN and the loop
    // simply waits again.
    if (result == -EAGAIN) return true;
    if (gone(result)) {
        end(CaptureDeviceTexts::kNotFound);
        return false;
    }
    if (result < 0 || buffer.index >= buffers_.size()) {
        // EIO may be a passing loss of signal; a device that keeps failing is gone.
        ++dropped_;
        // With kMaxFailuresInARow at 30, the 30th consecutive failure ends the stream. A
        // successful requeue below resets the count.
        if (++failuresInARow_ < kMaxFailuresInARow) return true;
        end(CaptureDeviceTexts::kNotFound);
        return false;
    }

    // Gaps in the driver's sequence count as drops: after sequence 7, a buffer numbered 10 adds 2.
    if (lastSequence_ >= 0 && int64_t(buffer.sequence) > lastSequence_ + 1) {
        dropped_ += int64_t(buffer.sequence) - lastSequence_ - 1;
    }
    lastSequence_ = buffer.sequence;
    const uint64_t host = hostTicks(buffer);
    PixelBufferRef picture;
    // A buffer the driver flagged with an error is not converted, and it counts as dropped below.
    if (!(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
        const Mapped& mapped = buffers_[buffer.index];
        // bytesused is clamped to the mapping's length so that conversion reads only mapped
        // memory.
        const size_t used = std::min<size_t>(buffer.bytesused, mapped.length);
        picture = picture_.convert(format_, {static_cast<const uint8_t*>(mapped.address), used});
    }
    // The picture is ours now; the buffer goes back to the driver at once.
    if (const int queued = io_->ioctl(fd_, VIDIOC_QBUF, &buffer); queued < 0) {
        end(CaptureDeviceTexts::kNotFound);
        return false;
    }
    failuresInARow_ = 0;
    if (!picture) {
        // Short, cut or broken: this picture is lost, the next one may be whole.
        ++dropped_;
        return true;
    }
    // Counted for the stats with the same host time, on the queue thread, before delivery.
    counter_.note(*picture, host);
    deliver(picture, host);
    return true;
}

void V4l2Stream::end(std::string problem) {
    {
        // problem_ is written before ended_ is set, so a caller that sees ended() return true
        // finds the reason through problem().
        std::lock_guard guard(lock_);
        problem_ = std::move(problem);
    }
    ended_ = true;
}

Stats V4l2Stream::stats() const {
    Stats stats = counter_.stats();
    // The drop count is kept apart from the frame counter and replaces that field of its stats.
    stats.dropped = dropped_.load();
    return stats;
}

std::string V4l2Stream::problem() const {
    std::lock_guard guard(lock_);
    return problem_;
}

}  // namespace quillon
