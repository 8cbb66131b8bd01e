// HTTP GETs of the self-update and the Node.js installer (libcurl): small
// documents read into memory, and installers streamed into a file under a
// size cap while their SHA-256 is computed, so that a large body is never
// held in memory whole.
//
// Every request sends the application's user agent. Redirects are followed
// only when asked, and then only to https addresses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/result.hpp"

namespace kelvara::update {

struct FetchOptions {
    std::chrono::milliseconds total_timeout{0};    // whole request; 0: none
    std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
    std::chrono::seconds read_timeout{0};          // longest wait for data; 0: none
    bool follow_redirects = false;                 // false: a 3xx is the answer
};

// Where a failed request stopped.
enum class FetchFailure {
    None,
    Client,    // no HTTP client could be made
    Send,      // no answer arrived (connection, TLS, time-out before the head)
    Status,    // download_to_file only: the status is outside 200-299
    TooLarge,  // declared or received length over the cap
    Open,      // download_to_file only: the target file could not be made
    Write,     // download_to_file only: writing the file failed
    Read,      // the head arrived, then reading the body failed
    Flush,     // download_to_file only: syncing the file failed
};

struct FetchedText {
    FetchFailure failure = FetchFailure::None;
    std::string error;  // the HTTP client's description, for Client, Send and Read
    int status = 0;     // of the final answer
    std::string body;   // its bytes as received
};

// The whole answer, whatever its status. A body that grows past max_bytes
// stops the transfer and closes its connection: TooLarge, with no body.
FetchedText fetch_text(const std::string& url, const FetchOptions& options, std::size_t max_bytes);

struct FileDownload {
    FetchFailure failure = FetchFailure::None;
    // The HTTP client's or the system's description; for Open the text that
    // open_target returned.
    std::string error;
    int status = 0;
    std::uint64_t bytes = 0;
    std::string sha256;  // 64 lower-case hexadecimal characters, on success
};

// Makes the file that the body goes into, once a 2xx answer whose declared
// length is within the cap has arrived: a descriptor open for writing (the
// download closes it), or the error text.
using OpenTarget = std::function<Result<int>()>;

// Streams the body of a 2xx answer into the file of open_target, hashing it
// on the way, and syncs the file to disk. A declared length over max_bytes is
// refused before open_target runs; a body that grows past max_bytes stops the
// transfer. On a failure after open_target the partial file stays: the
// caller, who knows its path, decides what to do with it.
FileDownload download_to_file(const std::string& url, const FetchOptions& options,
                              std::uint64_t max_bytes, const OpenTarget& open_target);

}  // namespace kelvara::update
