// The bodies of callbacks that C code (GTK, WebKit, GLib) calls. An
// exception must not unwind through C frames: each callback runs its body
// under guard_c_callback, which answers the callback's fallback instead.
#pragma once

#include <utility>

namespace kelvara::shell {

// body() as the callback's result; when it throws, fallback() (which must not
// throw) instead.
template <class Body, class Fallback>
auto guard_c_callback(Body&& body, Fallback&& fallback) noexcept -> decltype(body()) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
    }
    return std::forward<Fallback>(fallback)();
}

}  // namespace kelvara::shell
