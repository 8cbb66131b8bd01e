// The Gemini stream task: reads the service's event stream, translates it
// and feeds the caller's answer through a bounded pipe of 32 frames.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "proxy/pipe.hpp"
#include "proxy/reply.hpp"
#include "proxy/upstream_client.hpp"

namespace kelvara::proxy {

inline constexpr std::size_t kFrameCapacity = 32;

// Entries are frames (the frames of the events that one read from the
// service completed travel together, in order); none marks the end.
using FramePipe = Pipe<std::optional<std::string>>;

// Spawns stream_gemini_response detached on the executor (the io thread of
// the request) and returns the body that reads its frames.
std::unique_ptr<BodySource> start_gemini_stream(const boost::asio::any_io_executor& executor,
                                                std::unique_ptr<UpstreamResponse> upstream);

}  // namespace kelvara::proxy
