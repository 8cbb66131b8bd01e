#include "proxy/stream_translation.hpp"

#include "lib/short_escape.hpp"
#include "lib/utf8.hpp"
#include "proxy/chunk_reader.hpp"
#include "proxy/gemini_convert.hpp"
#include "proxy/json_reader.hpp"

namespace kelvara::proxy {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

Json model_candidate(Json parts) {
    return {{"content", {{"parts", std::move(parts)}, {"role", "model"}}}};
}

// Appends text (valid UTF-8) as a JSON string, escaped exactly as the JSON
// writer escapes it.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        if (std::string_view escape = short_escape(c); !escape.empty()) {
            out += escape;
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

// The text chunk frame. Built from a fixed template around the escaped text,
// since it is written once per delta; equal to frame() of the same object.
std::string text_frame(const std::string& text) {
    static constexpr std::string_view kHead =
        R"(data: {"candidates":[{"content":{"parts":[{"text":)";
    static constexpr std::string_view kTail = "}],\"role\":\"model\"}}]}\n\n";
    std::string out;
    out.reserve(kHead.size() + text.size() + 2 + kTail.size());
    out += kHead;
    append_json_string(out, text);
    out += kTail;
    return out;
}

std::uint64_t tool_call_index(const Json& element) {
    const Json* index = member(element, "index");
    if (index && index->is_number_unsigned()) return index->get<std::uint64_t>();
    if (index && index->is_number_integer() && index->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(index->get<std::int64_t>());
    }
    return 0;
}

Status take_tool_call_piece(const Json& element, StreamState& state) {
    std::uint64_t index = tool_call_index(element);
    auto slot = state.pending_tool_calls.find(index);
    if (slot == state.pending_tool_calls.end()) {
        if (state.pending_tool_calls.size() >= kToolCallSlotsCap) {
            return err("more than " + std::to_string(kToolCallSlotsCap) + " tool calls");
        }
        slot = state.pending_tool_calls.emplace(index, PendingToolCall{}).first;
    }
    PendingToolCall& entry = slot->second;
    const Json* function = member(element, "function");
    if (!function) return {};
    auto over_cap = [&state](std::size_t dropped, std::size_t added) {
        return state.pending_bytes - dropped + added > kToolCallBytesCap;
    };
    const Json* name = member(*function, "name");
    if (name && name->is_string() && !name->get_ref<const std::string&>().empty()) {
        const auto& text = name->get_ref<const std::string&>();
        if (over_cap(entry.name.size(), text.size())) {
            return err("tool calls exceed " + std::to_string(kToolCallBytesCap) + " bytes");
        }
        state.pending_bytes = state.pending_bytes - entry.name.size() + text.size();
        entry.name = text;
    }
    const Json* arguments = member(*function, "arguments");
    if (arguments && arguments->is_string()) {
        const auto& piece = arguments->get_ref<const std::string&>();
        if (entry.arguments.size() + piece.size() > kStreamCap) {
            return err("tool call arguments exceed " + std::to_string(kStreamCap) + " bytes");
        }
        if (over_cap(0, piece.size())) {
            return err("tool calls exceed " + std::to_string(kToolCallBytesCap) + " bytes");
        }
        state.pending_bytes += piece.size();
        entry.arguments += piece;
    }
    return {};
}

Status handle_chunk(ChunkFields& chunk, StreamState& state, std::vector<std::string>& frames) {
    if (chunk.usage) state.last_usage = std::move(chunk.usage);
    if (chunk.content && !chunk.content->empty()) frames.push_back(text_frame(*chunk.content));
    if (chunk.tool_calls) {
        for (const Json& element : *chunk.tool_calls) {
            if (Status taken = take_tool_call_piece(element, state); !taken) return taken;
        }
    }
    if (chunk.finish_reason) state.last_finish_reason = std::move(chunk.finish_reason);
    return {};
}

}  // namespace

std::string frame(const Json& value) {
    std::string out = "data: ";
    out += dump_compact(value);
    out += "\n\n";
    return out;
}

std::string error_frame(std::string_view error) {
    return frame({{"error", {{"message", "stream failed: " + std::string(error)}}}});
}

Result<std::vector<std::string>> process_openai_event(std::string_view event, StreamState& state) {
    std::string repaired;
    std::string_view rest = event;
    if (!is_valid_utf8(event)) {
        repaired = lossy_utf8(event);
        rest = repaired;
    }
    std::vector<std::string> frames;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with("data:")) continue;
        std::string_view payload = trim(line.substr(5));
        if (payload.empty() || payload == "[DONE]") continue;
        ChunkFields chunk;
        if (!read_chunk(payload, chunk)) continue;
        if (Status handled = handle_chunk(chunk, state, frames); !handled)
            return err(handled.error());
    }
    return frames;
}

Status GeminiStreamTranslation::append(std::string_view piece) {
    if (!cutter_.append(piece)) {
        return err("event exceeds " + std::to_string(kStreamCap) + " bytes");
    }
    return {};
}

std::optional<Result<std::vector<std::string>>> GeminiStreamTranslation::next_event_frames() {
    std::optional<std::string_view> event = cutter_.next_event();
    if (!event) return std::nullopt;
    state_.event_seen = true;
    auto frames = process_openai_event(*event, state_);
    if (frames && !frames->empty()) state_.emitted = true;
    return frames;
}

Result<std::vector<std::string>> GeminiStreamTranslation::finish() {
    std::vector<std::string> frames;
    if (!cutter_.empty()) {
        std::string rest = cutter_.take_rest();
        if (!state_.event_seen) {
            if (std::optional<Json> answer = try_parse_json(rest)) {
                frames.push_back(frame(openai_to_gemini(*answer)));
                return frames;
            }
        }
        auto last = process_openai_event(rest, state_);
        if (!last) return last;
        if (!last->empty()) state_.emitted = true;
        frames = std::move(*last);
    }

    for (auto& [index, call] : state_.pending_tool_calls) {
        if (call.name.empty()) continue;
        Json args = Json::object();
        if (std::optional<Json> parsed = try_parse_json(call.arguments)) args = std::move(*parsed);
        Json parts =
            Json::array({{{"functionCall", {{"args", std::move(args)}, {"name", call.name}}}}});
        Json candidate = model_candidate(std::move(parts));
        candidate["finishReason"] = "STOP";
        frames.push_back(frame({{"candidates", Json::array({std::move(candidate)})}}));
        state_.emitted = true;
    }
    state_.pending_tool_calls.clear();
    state_.pending_bytes = 0;

    if (!state_.emitted) {
        Json candidate = model_candidate(Json::array({{{"text", ""}}}));
        candidate["finishReason"] = "STOP";
        frames.push_back(frame({{"candidates", Json::array({std::move(candidate)})}}));
    }

    Json final_candidate = model_candidate(Json::array());
    final_candidate["finishReason"] = state_.last_finish_reason == "length" ? "MAX_TOKENS" : "STOP";
    const Json* usage = state_.last_usage ? &*state_.last_usage : nullptr;
    frames.push_back(frame({{"candidates", Json::array({std::move(final_candidate)})},
                            {"usageMetadata", usage_metadata(usage)}}));
    return frames;
}

}  // namespace kelvara::proxy
