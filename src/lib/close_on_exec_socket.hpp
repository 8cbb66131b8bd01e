// The sockets libcurl opens for a transfer, made close-on-exec from the
// start: a program this process starts meanwhile never holds a connection
// of ours.
#pragma once

#include <curl/curl.h>

namespace kelvara {

// Has the handle open its sockets through a function that creates them
// close-on-exec (CURLOPT_OPENSOCKETFUNCTION). Answers libcurl's code for
// setting the option.
CURLcode use_close_on_exec_sockets(CURL* handle);

}  // namespace kelvara
