// Cuts a server-sent event stream into events: each event ends after the
// earliest "\n\n" or "\r\n\r\n", also when a separator arrives split across
// two pieces. Holds only the bytes not yet cut, up to a cap.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::proxy {

class SseCutter {
public:
    static constexpr std::size_t kDefaultCap = std::size_t{32} << 20;

    explicit SseCutter(std::size_t cap = kDefaultCap) : cap_(cap) {}

    // Appends a piece; false when the bytes held would pass the cap (the
    // piece is then not taken).
    bool append(std::string_view piece);

    // The next complete event, separator included, or none. The view stays
    // valid until the next call of append or next_event.
    std::optional<std::string_view> next_event();

    // Every byte not yet cut, which empties the cutter.
    std::string take_rest();

    bool empty() const { return start_ == buffer_.size(); }
    std::size_t held() const { return buffer_.size() - start_; }

private:
    void compact();

    std::string buffer_;
    std::size_t start_ = 0;  // the first byte not yet cut
    std::size_t scan_ = 0;   // no separator starts before this (from start_ on)
    std::size_t cap_;
};

}  // namespace kelvara::proxy
