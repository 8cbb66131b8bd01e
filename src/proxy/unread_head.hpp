// Whether a caller has already sent the end of its request head while the
// connection has not read it yet: such a connection is about to be answered,
// and is not one to close for room.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvara::proxy {

// `fd`: the connection's socket; `buffered`: what has been read of the head
// so far (no end in it yet). True when the bytes waiting unread in the
// socket, within `head_limit` bytes of the head's start, end the head.
bool head_end_unread(int fd, std::string_view buffered, std::size_t head_limit);

}  // namespace kelvara::proxy
