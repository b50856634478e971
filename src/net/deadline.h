#pragma once
// Waiting on a socket until a fixed point in time: poll with the time that
// remains, EINTR retried, never waking before the deadline.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.h"

namespace sitekit::net {

using Deadline = std::chrono::steady_clock::time_point;

// True once fd reports one of events (or an error condition); false when the
// deadline has passed first.
Result<bool> waitUntil(int fd, short events, Deadline deadline);

// One datagram read into buf (a longer one is cut to buf's size): its length,
// or nullopt when the deadline passed first. With from, also its sender.
Result<std::optional<std::size_t>> recvUntil(int fd, std::span<std::uint8_t> buf, Deadline deadline,
                                             sockaddr_storage* from = nullptr);

}  // namespace sitekit::net
