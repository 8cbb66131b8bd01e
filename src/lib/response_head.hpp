// The head of an HTTP answer as libcurl hands it over, one header line at a
// time: its status and whether it has ended. A transfer that follows
// redirects sees one head per hop; each status line starts the record over,
// so what stays is the last answer's.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvara {

struct ResponseHead {
    int status = 0;             // 0 until a status line with a three-digit code
    bool has_location = false;  // a Location header came with this status
    bool complete = false;      // the blank line after the head arrived

    // Takes one header line, its line ending included.
    void take_line(std::string_view line) noexcept;

    // A libcurl header callback (CURLOPT_HEADERFUNCTION) whose user data
    // (CURLOPT_HEADERDATA) is a ResponseHead. It allocates nothing and
    // cannot throw, so nothing unwinds through libcurl.
    static std::size_t curl_header(char* data, std::size_t size, std::size_t count,
                                   void* head) noexcept;
};

}  // namespace kelvara
