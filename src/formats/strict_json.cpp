#include "formats/strict_json.hpp"

#include <exception>
#include <string>
#include <vector>

namespace kelvara::formats {
namespace {

constexpr std::string_view kLastRead = "; last read: '";

// What the library's message may say after its quote: "; expected " and the
// name of one of its token kinds.
constexpr std::string_view kExpectedTails[] = {
    "'; expected <uninitialized>",
    "'; expected true literal",
    "'; expected false literal",
    "'; expected null literal",
    "'; expected string literal",
    "'; expected number literal",
    "'; expected '['",
    "'; expected '{'",
    "'; expected ']'",
    "'; expected '}'",
    "'; expected ':'",
    "'; expected ','",
    "'; expected <parse error>",
    "'; expected end of input",
    "'; expected '[', '{', or a literal",
    "'; expected unknown token",
};

// The library's message ends with the token it was reading when it failed
// (for an unterminated string: the rest of the text, secrets and all),
// quoted, and at times with the kind of token it expected. Drops the quote
// and keeps the rest.
void drop_excerpt(std::string& message) {
    std::size_t at = message.find(kLastRead);
    if (at == std::string::npos) return;
    std::size_t quoted = at + kLastRead.size();
    for (std::string_view tail : kExpectedTails)
        if (message.size() >= quoted + tail.size() && message.ends_with(tail)) {
            message.erase(at, message.size() - tail.size() + 1 - at);
            return;
        }
    message.erase(at);
}

// The parser's message for the policy: "[json.exception.parse_error.101]
// parse error at line 1, ..." with or without its tag, and with or without
// the quote of what it read last.
std::string parser_message(std::string text, const JsonPolicy& policy) {
    if (policy.wording == Wording::Plain)
        if (auto tag_end = text.find("] ");
            text.starts_with("[json.exception.") && tag_end != std::string::npos)
            text.erase(0, tag_end + 2);
    if (policy.excerpt == Excerpt::None) drop_excerpt(text);
    return text;
}

// The refusal of a byte the policy does not let through, in its wording.
std::string refusal(const JsonPolicy& policy, std::string library, std::string plain) {
    return policy.wording == Wording::Library ? std::move(library) : std::move(plain);
}

std::string too_deep(const JsonPolicy& policy) {
    return "nesting deeper than " + std::to_string(policy.max_depth) + " levels";
}

// Whether the brackets outside strings nest deeper than the cap.
bool brackets_nest_too_deep(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// Builds the value from the parser's events, refusing what the policy
// refuses (a key given twice, nesting deeper than the policy's cap) as it
// goes.
class Builder final : public nlohmann::json_sax<Json> {
public:
    explicit Builder(const JsonPolicy& policy) : policy_(policy) {}

    bool null() override { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool value) override { return put(Json(value)) != nullptr; }
    bool number_integer(number_integer_t value) override { return put(Json(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) override {
        return put(Json(value)) != nullptr;
    }
    bool string(string_t& value) override { return put(Json(std::move(value))) != nullptr; }
    bool binary(binary_t&) override {
        error_ = "binary values are not JSON";
        return false;
    }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        auto& members = stack_.back()->get_ref<Json::object_t&>();
        auto [slot, added] = members.try_emplace(std::move(key));
        if (!added && policy_.duplicates == DuplicateKeys::Refuse) {
            error_ = "duplicate key `" + slot->first + "`";
            return false;
        }
        member_ = &slot->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error_ = parser_message(e.what(), policy_);
        return false;
    }

    Json& root() { return root_; }
    const std::string& error() const { return error_; }

private:
    Json* put(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A later member of the same key replaces the earlier one here.
        *member_ = std::move(value);
        return member_;
    }

    bool open(Json container) {
        if (stack_.size() >= policy_.max_depth) {
            error_ = too_deep(policy_);
            return false;
        }
        // Children are added only to the innermost open container, so this
        // pointer stays valid until the container closes.
        stack_.push_back(put(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    const JsonPolicy& policy_;
    Json root_;
    std::vector<Json*> stack_;
    Json* member_ = nullptr;  // the slot of the last key read
    std::string error_;
};

}  // namespace

Result<Json> read_json_value(std::string_view text, const JsonPolicy& policy) {
    if (policy.byte_order_mark == ByteOrderMark::Refuse && text.starts_with(kByteOrderMark))
        return err(refusal(policy, "unexpected byte-order mark at line 1, column 1",
                           "byte order mark at line 1, column 1 is not allowed"));
    if (policy.nul_byte == NulByte::Refuse)
        if (auto nul = text.find('\0'); nul != std::string_view::npos) {
            std::string offset = "NUL byte at offset " + std::to_string(nul);
            return err(refusal(policy, "unexpected " + offset, offset + " is not allowed"));
        }
    if (policy.nesting_check == NestingCheck::WholeTextFirst &&
        brackets_nest_too_deep(text, policy.max_depth))
        return err(too_deep(policy));
    Builder builder(policy);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        // The parser reports through parse_error; this only guards against
        // anything else it might throw (allocation).
        return err(e.what());
    }
    if (!ok) return err(builder.error().empty() ? "invalid JSON" : builder.error());
    return std::move(builder.root());
}

}  // namespace kelvara::formats
