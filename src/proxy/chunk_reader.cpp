#include "proxy/chunk_reader.hpp"

#include <vector>

#include "proxy/json_reader.hpp"

namespace kelvara::proxy {
namespace {

// Builds one captured subtree (the usage object or the tool-call array).
class Capture {
public:
    void begin(Json container) {
        root_ = std::move(container);
        stack_.assign(1, &root_);
    }
    bool active() const { return !stack_.empty(); }
    Json take() { return std::move(root_); }

    void key(std::string& name) { key_ = std::move(name); }
    void value(Json v) { slot() = std::move(v); }
    void open(Json container) {
        Json& added = slot();
        added = std::move(container);
        stack_.push_back(&added);
    }
    // True when this closed the captured subtree itself.
    bool close() {
        stack_.pop_back();
        return stack_.empty();
    }

private:
    Json& slot() {
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(nullptr);
            return top.back();
        }
        return top[key_];
    }

    Json root_;
    std::vector<Json*> stack_;
    std::string key_;
};

// Where the reader is in the document.
enum class At {
    Top,      // the top-level object
    Choices,  // the "choices" array
    Choice,   // its first element
    Delta,    // that element's "delta" object
    Skipped,  // any container whose content is not needed
};

class ChunkSax {
public:
    explicit ChunkSax(ChunkFields& out) : out_(out) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool v) { return scalar(v); }
    bool number_integer(Json::number_integer_t v) { return scalar(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return scalar(v); }
    bool binary(Json::binary_t&) { return scalar(nullptr); }
    bool string(std::string& v) {
        if (capture_.active()) {
            capture_.value(std::move(v));
            return true;
        }
        std::string_view where = slot();
        if (where == "content") {
            out_.content = std::move(v);
        } else if (where == "finish_reason") {
            out_.finish_reason = std::move(v);
        } else {
            forget(where);
        }
        return element_done();
    }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        if (capture_.active()) {
            capture_.key(name);
            return true;
        }
        if (!stack_.empty()) key_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    // The name of the wanted value about to be read, or "" when not wanted.
    std::string_view slot() const {
        if (stack_.empty()) return "";
        switch (stack_.back()) {
            case At::Top:
                if (key_ == "usage" || key_ == "choices") return key_;
                return "";
            case At::Choices:
                return index_ == 0 ? "choice" : "";
            case At::Choice:
                if (key_ == "delta" || key_ == "finish_reason") return key_;
                return "";
            case At::Delta:
                if (key_ == "content" || key_ == "tool_calls") return key_;
                return "";
            case At::Skipped:
                return "";
        }
        return "";
    }

    // A wanted key given a value of another kind loses what an earlier
    // occurrence gave; the last occurrence counts.
    void forget(std::string_view where) {
        bool choices = where == "choices";
        bool delta = choices || where == "delta";
        if (where == "usage") out_.usage.reset();
        if (choices || where == "finish_reason") out_.finish_reason.reset();
        if (delta || where == "content") out_.content.reset();
        if (delta || where == "tool_calls") out_.tool_calls.reset();
    }

    bool element_done() {
        if (!stack_.empty() && stack_.back() == At::Choices) ++index_;
        return true;
    }

    bool scalar(Json v) {
        if (capture_.active()) {
            capture_.value(std::move(v));
            return true;
        }
        forget(slot());
        return element_done();
    }

    bool open(bool object) {
        if (++depth_ > kMaxJsonDepth) return false;
        if (capture_.active()) {
            capture_.open(object ? Json::object() : Json::array());
            return true;
        }
        if (stack_.empty()) {
            stack_.push_back(object ? At::Top : At::Skipped);
            return true;
        }
        std::string_view where = slot();
        forget(where);
        if (where == "usage" && object) {
            capture_.begin(Json::object());
            capturing_ = Captured::Usage;
        } else if (where == "tool_calls" && !object) {
            capture_.begin(Json::array());
            capturing_ = Captured::ToolCalls;
        } else if (where == "choices" && !object) {
            stack_.push_back(At::Choices);
            index_ = 0;
        } else if (where == "choice" && object) {
            stack_.push_back(At::Choice);
        } else if (where == "delta" && object) {
            stack_.push_back(At::Delta);
        } else {
            stack_.push_back(At::Skipped);
        }
        return true;
    }

    bool close() {
        --depth_;
        if (capture_.active()) {
            if (capture_.close()) {
                if (capturing_ == Captured::Usage) out_.usage = capture_.take();
                if (capturing_ == Captured::ToolCalls) out_.tool_calls = capture_.take();
                return element_done();
            }
            return true;
        }
        stack_.pop_back();
        return element_done();
    }

    enum class Captured { Usage, ToolCalls };

    ChunkFields& out_;
    std::vector<At> stack_;
    std::string key_;
    std::size_t index_ = 0;  // of the next element of "choices"
    std::size_t depth_ = 0;
    Capture capture_;
    Captured capturing_ = Captured::Usage;
};

}  // namespace

bool read_chunk(std::string_view payload, ChunkFields& out) {
    out = ChunkFields{};
    ChunkSax sax(out);
    if (!Json::sax_parse(payload.begin(), payload.end(), &sax)) {
        out = ChunkFields{};
        return false;
    }
    return true;
}

}  // namespace kelvara::proxy
