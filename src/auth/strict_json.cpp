#include "auth/strict_json.hpp"

#include <vector>

namespace kelvara::auth {
namespace {

// Builds the value from the parser's events, refusing what the plain DOM
// parser would accept silently (duplicate keys, unbounded nesting).
class Builder : public nlohmann::json_sax<Json> {
public:
    Builder(DuplicateKeys duplicates, Excerpt excerpt)
        : duplicates_(duplicates), excerpt_(excerpt) {}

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
        Json& object = *stack_.back();
        if (object.contains(key)) {
            if (duplicates_ == DuplicateKeys::Refuse) {
                error_ = "duplicate key `" + key + "`";
                return false;
            }
            object.erase(key);
        }
        key_ = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        std::string text = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, ..." without the tag.
        if (auto tag_end = text.find("] ");
            text.rfind("[json.exception.", 0) == 0 && tag_end != std::string::npos)
            text.erase(0, tag_end + 2);
        // The lexer quotes what it read last, which may be part of a secret;
        // everything after the quote's start goes with it.
        if (excerpt_ == Excerpt::Drop)
            if (auto quote = text.find("; last read: "); quote != std::string::npos)
                text.erase(quote);
        error_ = text;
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
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }

    bool open(Json container) {
        if (stack_.size() >= MAX_JSON_DEPTH) {
            error_ = "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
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

    DuplicateKeys duplicates_;
    Excerpt excerpt_;
    Json root_;
    std::vector<Json*> stack_;
    std::string key_;
    std::string error_;
};

}  // namespace

Result<Json> read_json_value(std::string_view text, DuplicateKeys duplicates, Excerpt excerpt) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return err("byte order mark at line 1, column 1 is not allowed");
    Builder builder(duplicates, excerpt);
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

}  // namespace kelvara::auth
