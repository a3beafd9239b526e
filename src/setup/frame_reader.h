// The frame reader: one thread per phone channel that cuts the byte stream into frames and
// queues them for the session.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "core/error.h"
#include "core/unique_fd.h"
#include "setup/frame_queue.h"

namespace kelpd::setup {

// Starts the reader thread on `connection`, which it owns from then on, and returns the
// receiving end of its queue. The thread ends, closing the connection and the queue, at
// end of stream, on a read error (a partly received frame is dropped), or once the
// receiving end is gone; shutting the connection down from another thread ends its
// pending read. It logs nothing. Fails with the system's error when no thread can start.
std::expected<FrameReceiver, core::Error> spawn_frame_reader(
    core::UniqueFd connection, std::size_t queue_bytes = FRAME_QUEUE_BYTES);

}  // namespace kelpd::setup
