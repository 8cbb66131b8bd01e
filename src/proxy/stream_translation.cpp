#include "proxy/stream_translation.hpp"

#include "proxy/gemini_convert.hpp"
#include "proxy/json_reader.hpp"
#include "proxy/utf8_lossy.hpp"

namespace kelvara::proxy {
namespace {

const Json* member(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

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

std::string text_frame(const std::string& text) {
    Json parts = Json::array({{{"text", text}}});
    return frame({{"candidates", Json::array({model_candidate(std::move(parts))})}});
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
    PendingToolCall& entry = state.pending_tool_calls[tool_call_index(element)];
    const Json* function = member(element, "function");
    if (!function) return {};
    const Json* name = member(*function, "name");
    if (name && name->is_string() && !name->get_ref<const std::string&>().empty()) {
        entry.name = name->get<std::string>();
    }
    const Json* arguments = member(*function, "arguments");
    if (arguments && arguments->is_string()) {
        const auto& piece = arguments->get_ref<const std::string&>();
        if (entry.arguments.size() + piece.size() > kStreamCap) {
            return err("tool call arguments exceed " + std::to_string(kStreamCap) + " bytes");
        }
        entry.arguments += piece;
    }
    return {};
}

Status handle_payload(const Json& payload, StreamState& state, std::vector<std::string>& frames) {
    const Json* usage = member(payload, "usage");
    if (usage && usage->is_object()) state.last_usage = *usage;

    const Json* choices = member(payload, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return {};
    const Json& choice = choices->front();
    if (const Json* delta = member(choice, "delta")) {
        const Json* content = member(*delta, "content");
        if (content && content->is_string() && !content->get_ref<const std::string&>().empty()) {
            frames.push_back(text_frame(content->get_ref<const std::string&>()));
        }
        const Json* tool_calls = member(*delta, "tool_calls");
        if (tool_calls && tool_calls->is_array()) {
            for (const Json& element : *tool_calls) {
                if (Status taken = take_tool_call_piece(element, state); !taken) return taken;
            }
        }
    }
    const Json* finish = member(choice, "finish_reason");
    if (finish && finish->is_string()) state.last_finish_reason = finish->get<std::string>();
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
    std::string text = decode_utf8_lossy(event);
    std::vector<std::string> frames;
    std::string_view rest(text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with("data:")) continue;
        std::string_view payload = trim(line.substr(5));
        if (payload.empty() || payload == "[DONE]") continue;
        std::optional<Json> value = try_parse_json(payload);
        if (!value) continue;
        if (Status handled = handle_payload(*value, state, frames); !handled) {
            return err(handled.error());
        }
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
