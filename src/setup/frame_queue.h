// The queue between a frame reader and its session: first in, first out, one producer
// and one consumer, each holding its own end. It is bounded by queued bytes: a full queue
// holds the reader back, so a phone that floods the channel meets TCP flow control
// instead of growing the daemon's memory. No frame is dropped while both ends live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/clock.h"

namespace kelpd::setup {

struct SetupFrame {
    std::uint16_t id = 0;
    std::string payload;
};

// Room for about 16 of the largest frames; a session normally has a few small ones queued.
inline constexpr std::size_t FRAME_QUEUE_BYTES = 1024 * 1024;
// What a queued frame costs beyond its payload, so that a flood of empty frames is
// bounded too: about the frame's own size plus the allocator's share.
inline constexpr std::size_t QUEUED_FRAME_OVERHEAD = 64;

enum class RecvEnd { CLOSED, TIMEOUT };

struct FrameQueue;  // shared by both ends; lives until the last of them is gone
class FrameReceiver;

// The next frame, waiting without limit; nothing once the sender is gone and every frame
// it queued has been received.
std::optional<SetupFrame> recv_frame(FrameReceiver& receiver);

// The next frame, waiting until `deadline` on the monotonic clock. A deadline already
// passed still returns a queued frame; closed comes only after the last queued frame.
std::expected<SetupFrame, RecvEnd> recv_frame_until(FrameReceiver& receiver,
                                                    core::MonoTime deadline);

// The reader's end. Destroying it closes the queue.
class FrameSender {
  public:
    explicit FrameSender(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {}
    FrameSender(FrameSender&&) noexcept = default;
    FrameSender& operator=(FrameSender&& other) noexcept;
    ~FrameSender();

    // Queues the frame, first waiting while the queue is full. False (the frame is
    // dropped) once the receiving end is gone, also when that happens while waiting.
    bool push(SetupFrame frame);

    // Closes the queue now rather than at destruction. Nothing may be pushed afterwards.
    void close();

  private:
    std::shared_ptr<FrameQueue> queue_;
};

// The session's end. Destroying it frees what is queued and makes every push fail.
class FrameReceiver {
  public:
    explicit FrameReceiver(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {}
    FrameReceiver(FrameReceiver&&) noexcept = default;
    FrameReceiver& operator=(FrameReceiver&& other) noexcept;
    ~FrameReceiver();

    // Lets go of the queue now rather than at destruction. Nothing may be received
    // afterwards.
    void close();

  private:
    friend std::optional<SetupFrame> recv_frame(FrameReceiver&);
    friend std::expected<SetupFrame, RecvEnd> recv_frame_until(FrameReceiver&, core::MonoTime);
    std::shared_ptr<FrameQueue> queue_;
};

// A new queue that holds back its sender once `capacity_bytes` are queued. A frame larger
// than the capacity still passes when the queue is empty.
std::pair<FrameSender, FrameReceiver> make_frame_queue(
    std::size_t capacity_bytes = FRAME_QUEUE_BYTES);

}  // namespace kelpd::setup
