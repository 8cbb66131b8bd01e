// The loopback listener of the browser sign-in: bound to 127.0.0.1 on a port
// the system chooses, it serves one connection at a time until the browser
// comes back to "/callback" or the wait runs out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara::login {

struct CallbackTimings {
    std::chrono::steady_clock::time_point deadline;  // the whole wait ends here
    std::chrono::milliseconds read_timeout{5000};    // each read of a request head
};

class CallbackListener {
public:
    // Binds and listens; "cannot start local callback listener: {error}".
    static Result<CallbackListener> bind();

    CallbackListener(CallbackListener&& other) noexcept;
    CallbackListener& operator=(CallbackListener&& other) noexcept;
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;
    ~CallbackListener();

    // The bound port; "cannot read callback port: {error}".
    Result<std::uint16_t> port() const;

    // Serves connections one after another: a request that is not the
    // callback gets the failure page and the wait goes on; the callback gets
    // the success or failure page and ends the wait with its code or error.
    // "authorization timed out; please try again" once the deadline passes.
    Result<std::string> callback_code(std::string_view expected_state,
                                      const CallbackTimings& timings);

    // Stops listening; a browser that comes later finds no listener.
    void close();

private:
    explicit CallbackListener(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kelvara::login
