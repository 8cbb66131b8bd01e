// What a gateway handler answers: a status, a content type and either a
// whole body or a source that yields the body piece by piece.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "proxy/error_answer.hpp"

namespace kelvara::proxy {

class BodySource {
public:
    virtual ~BodySource() = default;
    // The next piece; none at the end; an error cuts the answer off.
    virtual boost::asio::awaitable<Result<std::optional<std::string>>> next() = 0;
    // The whole rest of the body when it is already at hand, taking it (the
    // answer can then go out in one write); none otherwise, taking nothing.
    virtual std::optional<std::string> take_whole() { return std::nullopt; }
    // The next piece when it is at hand already, taking it; none otherwise.
    virtual std::optional<std::string> take_ready() { return std::nullopt; }
    // The caller has gone: end whatever feeds the body at once (a pending
    // next() then finishes with an error or the end).
    virtual void stop() {}
};

struct Reply {
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::unique_ptr<BodySource> stream;  // set: the body is streamed, `body` unused
};

inline Reply json_reply(unsigned status, const Json& value) {
    return Reply{status, "application/json", dump_compact(value), nullptr};
}

inline Reply error_reply(const ErrorAnswer& answer) {
    return Reply{answer.status, "application/json", answer.body(), nullptr};
}

}  // namespace kelvara::proxy
