#include "lib/response_head.hpp"

#include <strings.h>

namespace kelvara {

void ResponseHead::take_line(std::string_view line) noexcept {
    if (line.rfind("HTTP/", 0) == 0) {
        *this = ResponseHead{};
        auto space = line.find(' ');
        if (space == std::string_view::npos || line.size() < space + 4) return;
        int code = 0;
        for (std::size_t i = space + 1; i < space + 4; ++i) {
            char c = line[i];
            if (c < '0' || c > '9') return;
            code = code * 10 + (c - '0');
        }
        status = code;
    } else if (line == "\r\n" || line == "\n") {
        complete = true;
    } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
        has_location = true;
    }
}

std::size_t ResponseHead::curl_header(char* data, std::size_t size, std::size_t count,
                                      void* head) noexcept {
    static_cast<ResponseHead*>(head)->take_line(std::string_view(data, size * count));
    return size * count;
}

}  // namespace kelvara
