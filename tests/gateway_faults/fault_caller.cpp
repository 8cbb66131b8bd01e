/*
 * Runs one loopback HTTP call to the gateway the way a StreamPlan's caller behaves (reading at
 * full speed, slowly through a small receive buffer, or hanging up with a close or a reset) and
 * keeps the raw bytes in a CallResult. judge then reads those bytes as an HTTP answer and checks
 * them against what the plan says the gateway should have passed on. It returns a message on a
 * mismatch and nullopt on a pass. call_gateway comes first; judge only reads its result.
 */
#include "gateway_faults/fault_caller.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <thread>

#include "lib/json.hpp"

namespace kelvara::test::gateway_faults {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// Used as SO_RCVTIMEO below: a recv that waits this long fails with EAGAIN or EWOULDBLOCK, which
// sets hung.
constexpr int kReadLimitSeconds = 30;
// A slow caller takes this many bytes at a time, with a pause after each.
constexpr std::size_t kSlowBite = 256;
constexpr auto kSlowPause = 5ms;

struct Parsed {
    unsigned status = 0;
    std::string content_type;
    std::string body;
    bool complete = false;  // the whole message arrived, final chunk included
};

// Feeds the bytes to Beast with no body limit and eager body parsing. A message cut off mid-body
// stops at need_more and still yields its status and body so far. Only an error or an unfinished
// head gives nullopt.
std::optional<Parsed> parse(const std::string& raw) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.eager(true);
    boost::system::error_code ec;
    std::size_t used = 0;
    while (used < raw.size() && !parser.is_done()) {
        std::size_t n = parser.put(boost::asio::buffer(raw.data() + used, raw.size() - used), ec);
        if (ec == http::error::need_more) break;
        if (ec) return std::nullopt;
        if (n == 0) break;
        used += n;
    }
    if (!parser.is_header_done()) return std::nullopt;
    Parsed out;
    // Bytes left over after a finished message also count as not complete.
    out.complete = parser.is_done() && used == raw.size();
    out.status = parser.get().result_int();
    if (auto it = parser.get().find(http::field::content_type); it != parser.get().end())
        out.content_type = std::string(it->value());
    out.body = parser.get().body();
    return out;
}

// Keeps failure messages short: more than 200 characters become the first 200 plus "...".
std::string shown(const std::string& text) {
    return text.size() <= 200 ? text : text.substr(0, 200) + "...";
}

}  // namespace

CallResult call_gateway(std::uint16_t port, const std::string& token, const StreamPlan& plan) {
    CallResult result;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (plan.caller == Caller::Slow) {
        // A small receive buffer, together with the 256-byte reads and pauses below, lets unread
        // bytes pile up on this side.
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    timeval limit{kReadLimitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect and a short send are both reported as refused.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        result.refused = true;
        ::close(fd);
        return result;
    }
    const std::string request = plan.request(port, token);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        result.refused = true;
        ::close(fd);
        return result;
    }
    const bool hangs_up = plan.caller == Caller::HangUpClose || plan.caller == Caller::HangUpReset;
    char buffer[65536];
    for (;;) {
        // Checked before each read, so one recv can carry the total well past hang_up_after. For
        // example, with hang_up_after 100 and a first read of 4000 bytes, the caller stops holding
        // 4000.
        if (hangs_up && result.raw.size() >= plan.hang_up_after) break;
        std::size_t want = plan.caller == Caller::Slow ? kSlowBite : sizeof buffer;
        ssize_t got = ::recv(fd, buffer, want, 0);
        // Zero means the gateway closed the connection.
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // Other errors end the read without setting hung.
            result.hung = errno == EAGAIN || errno == EWOULDBLOCK;
            break;
        }
        result.raw.append(buffer, static_cast<std::size_t>(got));
        if (plan.caller == Caller::Slow) std::this_thread::sleep_for(kSlowPause);
    }
    if (plan.caller == Caller::HangUpReset) {
        // Linger on with a zero timeout makes the close below send a reset instead of an orderly
        // close.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(fd);
    return result;
}

std::optional<std::string> judge(const StreamPlan& plan, const CallResult& result) {
    // Hang-up callers pass once the connection worked, since the gateway owes them nothing
    // further.
    if (result.refused) return "the gateway refused the connection";
    if (result.hung) return "no byte for " + std::to_string(kReadLimitSeconds) + " s";
    if (plan.caller == Caller::HangUpClose || plan.caller == Caller::HangUpReset)
        return std::nullopt;

    std::optional<Parsed> answer = parse(result.raw);
    if (!answer) return "not an HTTP answer: " + shown(result.raw);
    const bool broke = plan.upstream_end != UpstreamEnd::Complete;
    // When a reset came before any answer head, the gateway must answer 502 with a JSON error
    // whose message starts "upstream request failed: ".
    if (answer->status == 502 && plan.upstream_end == UpstreamEnd::Reset) {
        // The reset came before the answer's head was read: nothing to pass on.
        Json error = Json::parse(answer->body, nullptr, false);
        if (!error.is_object() || !error["error"]["message"].is_string())
            return "a 502 without the error body: " + shown(answer->body);
        std::string message = error["error"]["message"].get<std::string>();
        if (message.rfind("upstream request failed: ", 0) != 0) return "502: " + message;
        return std::nullopt;
    }
    if (answer->status != 200)
        return "status " + std::to_string(answer->status) + ": " + shown(answer->body);
    if (answer->content_type != "text/event-stream") return "content type " + answer->content_type;

    const std::string expected = plan.expected_body();
    // An upstream that finished must come through byte for byte, final chunk included.
    if (!broke) {
        if (!answer->complete) return "the answer was cut off";
        if (answer->body != expected)
            return "a different body: " + shown(answer->body) + "\nexpected: " + shown(expected);
        return std::nullopt;
    }

    if (plan.route == Route::Anthropic) {
        // The service's bytes up to the break, then the end of the connection
        // without the final chunk. After a reset bytes still in flight may be
        // lost, so only a prefix is certain.
        if (answer->complete) return "a cut-off stream ended as if whole";
        // The body must be a prefix of the expected events and no longer than what was sent before
        // the cut. After a close it must be exactly that length: with sent 300, a close needs 300
        // bytes, while a reset accepts 0 to 300.
        std::size_t sent = plan.event_bytes_before(plan.cut_at);
        if (expected.compare(0, answer->body.size(), answer->body) != 0)
            return "bytes the service did not send: " + shown(answer->body);
        if (answer->body.size() > sent) return "more bytes than the service sent";
        if (plan.upstream_end == UpstreamEnd::Close && answer->body.size() != sent)
            return std::to_string(answer->body.size()) + " of the " + std::to_string(sent) +
                   " bytes sent before the close";
        return std::nullopt;
    }

    // Gemini: the frames of the whole events, the error frame, and the end.
    if (!answer->complete) return "the translated stream did not end properly";
    const std::string& body = answer->body;
    const std::string error_start = "data: {\"error\":{\"message\":\"stream failed: ";
    std::size_t error_at = body.rfind(error_start);
    if (error_at == std::string::npos || !body.ends_with("\"}}\n\n"))
        return "no error frame at the end: " +
               shown(body.substr(body.size() > 200 ? body.size() - 200 : 0));
    // The first blank line after the error frame must be the body's last two characters, so
    // nothing follows that frame.
    if (body.find("\n\n", error_at) != body.size() - 2) return "more after the error frame";
    std::vector<std::string> frames = plan.frames();
    std::size_t whole = plan.events_before(plan.cut_at);
    std::string before;
    std::size_t k = 0;
    while (before.size() < error_at && k < frames.size()) before += frames[k++];
    if (before != body.substr(0, error_at))
        return "frames that were not sent: " + shown(body.substr(0, error_at));
    // The frame count is bounded by the events sent whole, and after a close it must equal that
    // number.
    if (k > whole) return "more frames than whole events";
    if (plan.upstream_end == UpstreamEnd::Close && k != whole)
        return std::to_string(k) + " frames for the " + std::to_string(whole) +
               " events sent whole before the close";
    return std::nullopt;
}

}  // namespace kelvara::test::gateway_faults
