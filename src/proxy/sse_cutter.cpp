#include "proxy/sse_cutter.hpp"

#include <cstring>

namespace kelvara::proxy {

void SseCutter::compact() {
    if (start_ == 0) return;
    buffer_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
}

bool SseCutter::append(std::string_view piece) {
    if (held() + piece.size() > cap_) return false;
    // Drop the consumed front only when it is a large share of the buffer, so
    // that many small events cost no repeated moves.
    if (start_ > 0 && start_ >= buffer_.size() / 2) compact();
    buffer_.append(piece);
    return true;
}

std::optional<std::string_view> SseCutter::next_event() {
    const char* data = buffer_.data();
    std::size_t size = buffer_.size();
    std::size_t p = scan_ < start_ ? start_ : scan_;
    while (p < size) {
        const void* found = std::memchr(data + p, '\n', size - p);
        if (!found) {
            p = size;
            break;
        }
        p = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        // A line feed at p: it starts "\n\n", or is the second byte of "\r\n\r\n".
        if (p + 1 >= size) break;
        std::size_t end = 0;
        if (p > start_ && data[p - 1] == '\r' && data[p + 1] == '\r') {
            if (p + 2 >= size) break;
            if (data[p + 2] == '\n') end = p + 3;
        } else if (data[p + 1] == '\n') {
            end = p + 2;
        }
        if (end != 0) {
            std::string_view event(data + start_, end - start_);
            start_ = end;
            scan_ = end;
            return event;
        }
        ++p;
    }
    // Nothing complete: a separator that is still arriving starts at one of
    // the last bytes, so the next search resumes there.
    scan_ = p;
    return std::nullopt;
}

std::string SseCutter::take_rest() {
    std::string rest = buffer_.substr(start_);
    buffer_.clear();
    start_ = scan_ = 0;
    return rest;
}

}  // namespace kelvara::proxy
