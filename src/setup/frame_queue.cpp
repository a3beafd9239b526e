/*
 * Implements the queue as a deque under one mutex, held jointly by the two ends through a
 * shared_ptr. A push waits on one condition until there is room, a receive waits on the other
 * until there is a frame, and each wakes the opposite side when done. Closing an end sets its flag
 * under the mutex and then wakes the peer, so a waiting peer sees the change.
 */
#include "setup/frame_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kelpd::setup {

struct FrameQueue {
    explicit FrameQueue(std::size_t capacity) : capacity(capacity) {}

    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable ready;  // a frame arrived, or the sender is gone
    std::condition_variable space;  // a frame was taken, or the receiver is gone
    std::deque<SetupFrame> frames;
    std::size_t queued_bytes = 0;
    bool sender_gone = false;
    bool receiver_gone = false;

    static std::size_t cost(const SetupFrame& frame) {
        return frame.payload.size() + QUEUED_FRAME_OVERHEAD;
    }
    // With a capacity of 128, two empty frames (64 each) fit and a third waits. An empty queue is
    // never full, or a frame above the capacity would wait forever.
    bool full_for(std::size_t bytes) const {
        return queued_bytes > 0 && queued_bytes + bytes > capacity;
    }
    // The caller holds the mutex and has checked that a frame is there.
    SetupFrame take_front() {
        SetupFrame frame = std::move(frames.front());
        frames.pop_front();
        queued_bytes -= cost(frame);
        space.notify_one();
        return frame;
    }
};

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
    // Closing first tells the old queue's peer that this end is gone; replacing the pointer alone
    // would leave it waiting.
    close();
    queue_ = std::move(other.queue_);
    return *this;
}

FrameSender::~FrameSender() { close(); }

void FrameSender::close() {
    if (!queue_) return;
    {
        // The lock ends before the reset below, which may destroy the queue and its mutex.
        std::lock_guard lock(queue_->mutex);
        queue_->sender_gone = true;
    }
    queue_->ready.notify_one();
    queue_.reset();
}

bool FrameSender::push(SetupFrame frame) {
    FrameQueue& q = *queue_;
    const std::size_t bytes = FrameQueue::cost(frame);
    std::unique_lock lock(q.mutex);
    q.space.wait(lock, [&] { return q.receiver_gone || !q.full_for(bytes); });
    if (q.receiver_gone) return false;
    q.frames.push_back(std::move(frame));
    q.queued_bytes += bytes;
    lock.unlock();
    q.ready.notify_one();
    return true;
}

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& other) noexcept {
    close();
    queue_ = std::move(other.queue_);
    return *this;
}

FrameReceiver::~FrameReceiver() { close(); }

void FrameReceiver::close() {
    if (!queue_) return;
    // Declared outside the locked block, so the frames are freed after the mutex is released.
    std::deque<SetupFrame> dropped;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_gone = true;
        dropped.swap(queue_->frames);
        queue_->queued_bytes = 0;
    }
    queue_->space.notify_one();
    queue_.reset();
}

std::optional<SetupFrame> recv_frame(FrameReceiver& receiver) {
    FrameQueue& q = *receiver.queue_;
    std::unique_lock lock(q.mutex);
    q.ready.wait(lock, [&] { return !q.frames.empty() || q.sender_gone; });
    // The wait is over and there is still no frame, so the sender must be gone.
    if (q.frames.empty()) return std::nullopt;
    return q.take_front();
}

std::expected<SetupFrame, RecvEnd> recv_frame_until(FrameReceiver& receiver,
                                                    core::MonoTime deadline) {
    FrameQueue& q = *receiver.queue_;
    std::unique_lock lock(q.mutex);
    // Waited for as a length: mono_now() may run ahead of the condition's own clock.
    q.ready.wait_for(lock, deadline - core::mono_now(),
                     [&] { return !q.frames.empty() || q.sender_gone; });
    // Frames go before the closed flag, so those queued before the close are still delivered.
    if (!q.frames.empty()) return q.take_front();
    return std::unexpected(q.sender_gone ? RecvEnd::CLOSED : RecvEnd::TIMEOUT);
}

std::pair<FrameSender, FrameReceiver> make_frame_queue(std::size_t capacity_bytes) {
    auto queue = std::make_shared<FrameQueue>(capacity_bytes);
    return {FrameSender(queue), FrameReceiver(queue)};
}

}  // namespace kelpd::setup
