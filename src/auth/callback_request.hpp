// What the sign-in callback makes of one request head: the request target,
// the URL it names on the loopback host, and the answer its query carries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara::login {

// The head is read in pieces of at most this many bytes...
inline constexpr std::size_t kHeadReadSize = 4096;
// ...until it ends with a blank line or holds more than this many bytes.
inline constexpr std::size_t kHeadLimit = 16384;

// True once the bytes read so far need no further read.
bool head_complete(std::string_view head);

// The request target: the second piece of the first line, split at white
// space. None when the line has fewer than two pieces.
std::optional<std::string> request_target(std::string_view head);

// The path and query of "http://127.0.0.1" followed by the target, parsed as
// a URL of the web's URL standard: dot segments resolved, "\" read as "/",
// the fragment dropped. None when that is not a valid URL.
struct CallbackUrl {
    std::string path;
    std::optional<std::string> query;  // without the "?"
};
std::optional<CallbackUrl> parse_callback_url(std::string_view target);

// The code that a callback query carries, or why it carries none: an "error"
// pair wins, then the first "state" must equal the expected state byte for
// byte, then the first "code" is the answer.
Result<std::string> callback_result(std::string_view query, std::string_view expected_state);

// One request head as the listener sees it: none for a request that is not
// the callback (it gets the failure page and the wait goes on), otherwise the
// callback's result.
std::optional<Result<std::string>> read_callback(std::string_view head,
                                                 std::string_view expected_state);

}  // namespace kelvara::login
