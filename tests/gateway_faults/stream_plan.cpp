/*
 * Builds one fault-test stream from a seeded generator, together with the byte-level views of it
 * that the stub and the checks need. events renders each text as a server-sent event in the
 * route's format, chunks wraps each in HTTP chunked encoding followed by a zero chunk, and
 * chunked_body joins them. events_before and event_bytes_before map a cut offset in that body back
 * to events. random_plan takes its cut and hang-up ranges from chunked_body and expected_body, so
 * texts must be complete before those draws.
 */
#include "gateway_faults/stream_plan.hpp"

#include <cstdio>

#include "lib/json.hpp"

namespace kelvara::test::gateway_faults {
namespace {

// Both bounds are inclusive.
std::size_t pick(std::mt19937_64& random, std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
}

std::string random_text(std::mt19937_64& random) {
    static const char* const kWords[] = {"the",   "gateway", "streams", "tokens", "naïve",
                                         "café",  "→",       "日本語",  "quick",  "reset",
                                         "event", "chunk",   "{json}",  "\"q\"",  "line\nbreak"};
    std::string text;
    // Each text has 1 to 60 space-separated words. The word list includes multi-byte UTF-8,
    // quotes, braces and a newline, which exercises JSON escaping and event framing.
    for (std::size_t n = pick(random, 1, 60); n > 0; --n) {
        if (!text.empty()) text += ' ';
        text += kWords[pick(random, 0, std::size(kWords) - 1)];
    }
    return text;
}

std::string chunk(const std::string& data) {
    char size[32];
    // The chunk size line is hexadecimal: a 26-byte event gets "1a\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

std::string frame(const Json& object) {
    return "data: " + dump_compact(object) + "\n\n";
}

// completion_tokens equals the number of events.
Json usage(std::size_t events) {
    return Json{{"completion_tokens", events}, {"prompt_tokens", 3}};
}

}  // namespace

std::vector<std::string> StreamPlan::events() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Anthropic events carry an explicit event line and a content_block_delta. Gemini-route
        // events use the choices form, with finish_reason and usage added only to the last one.
        if (route == Route::Anthropic) {
            Json delta = {{"delta", {{"text", texts[i]}, {"type", "text_delta"}}},
                          {"index", 0},
                          {"type", "content_block_delta"}};
            out.push_back("event: content_block_delta\n" + frame(delta));
        } else {
            Json choice = {{"delta", {{"content", texts[i]}}}};
            Json payload = {{"choices", Json::array({choice})}};
            if (i + 1 == texts.size()) {
                payload["choices"][0]["finish_reason"] = "stop";
                payload["usage"] = usage(texts.size());
            }
            out.push_back(frame(payload));
        }
    }
    return out;
}

std::vector<std::string> StreamPlan::chunks() const {
    std::vector<std::string> out;
    for (const std::string& event : events()) out.push_back(chunk(event));
    out.push_back("0\r\n\r\n");
    return out;
}

std::string StreamPlan::chunked_body() const {
    std::string body;
    for (const std::string& c : chunks()) body += c;
    return body;
}

std::size_t StreamPlan::events_before(std::size_t bytes) const {
    std::size_t offset = 0, whole = 0;
    for (const std::string& event : events()) {
        // chunk adds the size line and a trailing CRLF, so subtracting the event and 2 leaves the
        // size line length.
        std::size_t head = chunk(event).size() - event.size() - 2;
        // An event counts only if all its data lies within bytes; its trailing CRLF need not. For
        // a 4-byte head and a 26-byte first event, bytes = 30 gives 1 and 29 gives 0.
        if (offset + head + event.size() > bytes) break;
        ++whole;
        offset += head + event.size() + 2;
    }
    return whole;
}

std::size_t StreamPlan::event_bytes_before(std::size_t bytes) const {
    std::size_t offset = 0, count = 0;
    for (const std::string& event : events()) {
        std::size_t head = chunk(event).size() - event.size() - 2;
        // A cut before or inside a size line adds nothing for that event. Otherwise the bytes past
        // the size line count, capped at the event length: for head 4, event 26 and bytes 10, this
        // adds 6.
        if (offset + head >= bytes) break;
        count += std::min(event.size(), bytes - offset - head);
        offset += head + event.size() + 2;
    }
    return count;
}

std::string StreamPlan::request(std::uint16_t port, const std::string& token) const {
    std::string target;
    Json body;
    if (route == Route::Anthropic) {
        target = "/v1/messages";
        body = {{"max_tokens", 1024},
                {"messages", Json::array({{{"content", "hello"}, {"role", "user"}}})},
                {"model", id},
                {"stream", true}};
    } else {
        // The id goes into the URL model path here and into the model field for Anthropic, so the
        // stub can find the plan on either route.
        target = "/v1beta/models/" + id + ":streamGenerateContent";
        body = {{"contents",
                 Json::array({{{"parts", Json::array({{{"text", "hello"}}})}, {"role", "user"}}})}};
    }
    std::string text = dump_compact(body);
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\n\r\n" + text;
}

// Each text becomes one candidate frame with a model role, which is the shape expected_body uses
// for the Gemini route.
std::vector<std::string> StreamPlan::frames() const {
    std::vector<std::string> out;
    for (const std::string& text : texts) {
        Json part = {{"text", text}};
        Json content = {{"parts", Json::array({part})}, {"role", "model"}};
        out.push_back(frame(Json{{"candidates", Json::array({{{"content", content}}})}}));
    }
    return out;
}

std::string StreamPlan::expected_body() const {
    std::string body;
    if (route == Route::Anthropic) {
        for (const std::string& event : events()) body += event;
        return body;
    }
    for (const std::string& f : frames()) body += f;
    // The final frame has empty parts, finishReason STOP and usage. The total is the prompt's 3
    // plus one token per text, so 5 texts give 8.
    Json content = {{"parts", Json::array()}, {"role", "model"}};
    Json candidate = {{"content", content}, {"finishReason", "STOP"}};
    std::size_t n = texts.size();
    Json metadata = {
        {"candidatesTokenCount", n}, {"promptTokenCount", 3}, {"totalTokenCount", 3 + n}};
    return body +
           frame(Json{{"candidates", Json::array({candidate})}, {"usageMetadata", metadata}});
}

StreamPlan complete_plan(std::string id, Route route, std::mt19937_64& random) {
    StreamPlan plan;
    plan.id = std::move(id);
    plan.route = route;
    for (std::size_t n = pick(random, 3, 40); n > 0; --n) plan.texts.push_back(random_text(random));
    return plan;
}

StreamPlan random_plan(std::string id, std::mt19937_64& random) {
    // A draw of 1 picks Gemini and 0 picks Anthropic.
    Route route = pick(random, 0, 1) ? Route::Gemini : Route::Anthropic;
    StreamPlan plan = complete_plan(std::move(id), route, random);
    // Adds 0 to 80 more texts on top of the 3 to 40 from complete_plan.
    for (std::size_t n = pick(random, 0, 80); n > 0; --n) plan.texts.push_back(random_text(random));
    plan.pause = std::chrono::microseconds(pick(random, 0, 3000));
    std::size_t upstream = pick(random, 0, 9);
    // The draw runs from 0 to 9: 0 to 3 gives Complete (40%), 4 to 6 gives Reset (30%), and 7 to 9
    // gives Close (30%).
    plan.upstream_end = upstream < 4   ? UpstreamEnd::Complete
                        : upstream < 7 ? UpstreamEnd::Reset
                                       : UpstreamEnd::Close;
    // Anywhere in the body: before the first byte, in a chunk's size line,
    // inside an event, or after the last event with only the final chunk missing.
    plan.cut_at = pick(random, 0, plan.chunked_body().size() - 5);
    std::size_t caller = pick(random, 0, 9);
    // Normal is 40%, Slow 20%, HangUpClose 20% and HangUpReset 20%.
    plan.caller = caller < 4   ? Caller::Normal
                  : caller < 6 ? Caller::Slow
                  : caller < 8 ? Caller::HangUpClose
                               : Caller::HangUpReset;
    // One caller in five that hangs up does so before any answer arrives,
    // while the gateway still waits for the service.
    plan.hang_up_after = pick(random, 0, 4) == 0 ? 0 : pick(random, 1, plan.expected_body().size());
    return plan;
}

const char* route_name(Route route) {
    return route == Route::Anthropic ? "anthropic" : "gemini";
}

const char* upstream_end_name(UpstreamEnd end) {
    switch (end) {
        case UpstreamEnd::Complete:
            return "complete";
        case UpstreamEnd::Reset:
            return "reset";
        case UpstreamEnd::Close:
            return "close";
    }
    // This is reached only for a value outside the listed enumerators.
    return "?";
}

const char* caller_name(Caller caller) {
    switch (caller) {
        case Caller::Normal:
            return "normal";
        case Caller::Slow:
            return "slow";
        case Caller::HangUpClose:
            return "hang-up";
        case Caller::HangUpReset:
            return "hang-up-reset";
    }
    return "?";
}

}  // namespace kelvara::test::gateway_faults
