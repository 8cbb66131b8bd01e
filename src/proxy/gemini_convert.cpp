#include "proxy/gemini_convert.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <map>

#include "proxy/json_policy.hpp"

namespace kelvara::proxy {
namespace {

bool is_nonempty_string(const Json* value) {
    return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

std::string joined_text(const Json& parts) {
    std::string text;
    for (const std::string& piece : parts_text(parts)) text += piece;
    return text;
}

std::string compact_or_empty_object(const Json* value) {
    return value ? dump_compact(*value) : std::string("{}");
}

// A JSON integer written without fraction or exponent that fits int64.
std::int64_t token_count(const Json* usage, const char* key) {
    const Json* value = usage ? member(*usage, key) : nullptr;
    if (!value) return 0;
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(n);
        }
    }
    return 0;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return a > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

class CallIds {
public:
    std::string next_call(const std::string& name) {
        std::uint64_t n = counters_[name]++;
        std::string id = "call_" + name + "_" + std::to_string(n);
        pending_[name].push_back(id);
        return id;
    }
    std::string answer(const std::string& name) {
        auto it = pending_.find(name);
        if (it == pending_.end() || it->second.empty()) return "call_" + name + "_0";
        std::string id = std::move(it->second.front());
        it->second.pop_front();
        return id;
    }

private:
    std::map<std::string, std::uint64_t> counters_;
    std::map<std::string, std::deque<std::string>> pending_;
};

void add_content_messages(const Json& content, CallIds& ids, Json& messages) {
    const Json* role_value = member(content, "role");
    bool assistant = role_value && role_value->is_string() && *role_value == "model";
    const char* role = assistant ? "assistant" : "user";

    static const Json kNoParts = Json::array();
    const Json* parts_value = member(content, "parts");
    const Json& parts = parts_value && parts_value->is_array() ? *parts_value : kNoParts;
    std::string text = joined_text(parts);

    Json tool_calls = Json::array();
    for (const Json& part : parts) {
        const Json* call = member(part, "functionCall");
        const Json* name = call ? member(*call, "name") : nullptr;
        if (!is_nonempty_string(name)) continue;
        const std::string& function = name->get_ref<const std::string&>();
        tool_calls.push_back(
            {{"function",
              {{"arguments", compact_or_empty_object(member(*call, "args"))}, {"name", function}}},
             {"id", ids.next_call(function)},
             {"type", "function"}});
    }
    for (const Json& part : parts) {
        const Json* response = member(part, "functionResponse");
        const Json* name = response ? member(*response, "name") : nullptr;
        if (!is_nonempty_string(name)) continue;
        messages.push_back({{"content", compact_or_empty_object(member(*response, "response"))},
                            {"role", "tool"},
                            {"tool_call_id", ids.answer(name->get_ref<const std::string&>())}});
    }
    if (assistant && !tool_calls.empty()) {
        messages.push_back({{"content", text.empty() ? Json(nullptr) : Json(text)},
                            {"role", "assistant"},
                            {"tool_calls", std::move(tool_calls)}});
    } else if (!text.empty()) {
        messages.push_back({{"content", std::move(text)}, {"role", role}});
    }
}

Json tool_object(const Json& declaration) {
    // Current Gemini clients declare arguments as plain JSON Schema in
    // `parametersJsonSchema` and leave `parameters` out; that schema is used
    // only when `parameters` is absent.
    const Json* parameters_value = member(declaration, "parameters");
    if (!parameters_value) {
        const Json* json_schema = member(declaration, "parametersJsonSchema");
        if (json_schema && json_schema->is_object()) parameters_value = json_schema;
    }
    Json parameters = parameters_value ? *parameters_value : Json::object();
    lower_schema_types(parameters);
    const Json* name = member(declaration, "name");
    const Json* description = member(declaration, "description");
    return {{"function",
             {{"description", description ? *description : Json(nullptr)},
              {"name", name ? *name : Json(nullptr)},
              {"parameters", std::move(parameters)}}},
            {"type", "function"}};
}

}  // namespace

std::optional<GeminiAction> split_action(std::string_view action) {
    auto colon = action.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return GeminiAction{std::string(action.substr(0, colon)),
                        std::string(action.substr(colon + 1))};
}

std::int64_t count_tokens(const Json& body) {
    std::string text = dump_compact(body);
    std::int64_t scalars = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++scalars;
    }
    return std::max<std::int64_t>(1, (scalars + 3) / 4);
}

std::vector<std::string> parts_text(const Json& parts) {
    std::vector<std::string> texts;
    if (!parts.is_array()) return texts;
    for (const Json& part : parts) {
        const Json* text = member(part, "text");
        if (text && text->is_string()) texts.push_back(text->get<std::string>());
    }
    return texts;
}

std::string unicode_lower(const std::string& text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out = text;
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

void lower_schema_types(Json& value) {
    if (value.is_array()) {
        for (Json& element : value) lower_schema_types(element);
    } else if (value.is_object()) {
        auto type = value.find("type");
        if (type != value.end() && type->is_string()) {
            *type = unicode_lower(type->get_ref<const std::string&>());
        }
        for (auto& [key, child] : value.items()) lower_schema_types(child);
    }
}

Json gemini_to_openai(const Json& body, const std::string& model) {
    Json request = Json::object();
    Json messages = Json::array();

    if (const Json* instruction = member(body, "systemInstruction")) {
        const Json* parts = member(*instruction, "parts");
        if (parts && parts->is_array()) {
            std::string system = joined_text(*parts);
            if (!system.empty()) messages.push_back({{"content", system}, {"role", "system"}});
        }
    }

    const Json* contents = member(body, "contents");
    if (contents && contents->is_array()) {
        CallIds ids;
        for (const Json& content : *contents) add_content_messages(content, ids, messages);
    }
    request["messages"] = std::move(messages);
    request["model"] = model;

    const Json* config = member(body, "generationConfig");
    if (config && config->is_object()) {
        static const std::pair<const char*, const char*> kCopies[] = {
            {"maxOutputTokens", "max_tokens"},
            {"stopSequences", "stop"},
            {"temperature", "temperature"},
            {"topP", "top_p"},
        };
        for (const auto& [from, to] : kCopies) {
            if (const Json* value = member(*config, from)) request[to] = *value;
        }
    }

    const Json* tools = member(body, "tools");
    if (tools && tools->is_array()) {
        Json converted = Json::array();
        for (const Json& tool : *tools) {
            const Json* declarations = member(tool, "functionDeclarations");
            if (!declarations || !declarations->is_array()) continue;
            for (const Json& declaration : *declarations)
                converted.push_back(tool_object(declaration));
        }
        if (!converted.empty()) request["tools"] = std::move(converted);
    }
    return request;
}

Json openai_to_gemini(const Json& answer) {
    static const Json kEmpty = Json::object();
    const Json* message = &kEmpty;
    const Json* finish = nullptr;
    const Json* choices = member(answer, "choices");
    if (choices && choices->is_array() && !choices->empty()) {
        const Json& choice = choices->front();
        if (const Json* m = member(choice, "message")) message = m;
        finish = member(choice, "finish_reason");
    }

    Json parts = Json::array();
    const Json* content = member(*message, "content");
    if (is_nonempty_string(content)) parts.push_back({{"text", *content}});
    const Json* tool_calls = member(*message, "tool_calls");
    if (tool_calls && tool_calls->is_array()) {
        for (const Json& call : *tool_calls) {
            const Json* function = member(call, "function");
            const Json* name = function ? member(*function, "name") : nullptr;
            const Json* arguments = function ? member(*function, "arguments") : nullptr;
            Json args = Json::object();
            if (arguments && arguments->is_string()) {
                if (auto parsed = formats::read_json_value(arguments->get_ref<const std::string&>(),
                                                           kGatewayJson)) {
                    args = std::move(*parsed);
                }
            }
            parts.push_back({{"functionCall",
                              {{"args", std::move(args)},
                               {"name", name && name->is_string() ? *name : Json("")}}}});
        }
    }

    bool max_tokens = finish && finish->is_string() && *finish == "length";
    return {
        {"candidates", Json::array({{{"content", {{"parts", std::move(parts)}, {"role", "model"}}},
                                     {"finishReason", max_tokens ? "MAX_TOKENS" : "STOP"}}})},
        {"usageMetadata", usage_metadata(member(answer, "usage"))}};
}

Json usage_metadata(const Json* usage) {
    std::int64_t prompt = token_count(usage, "prompt_tokens");
    std::int64_t completion = token_count(usage, "completion_tokens");
    return {{"candidatesTokenCount", completion},
            {"promptTokenCount", prompt},
            {"totalTokenCount", saturating_add(prompt, completion)}};
}

}  // namespace kelvara::proxy
