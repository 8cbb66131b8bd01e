// The windows as the X server sees them: which one bears a title, which one
// the user sees on top and types into; and windows of the test's own, one
// that takes both away from the application and some that come and go.
//
// Windows may vanish while these look (the application's own short-lived
// windows, or another program's): a look that meets one gone skips it,
// where Xlib's default error handler would end the whole test process.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kelvara::test {

// A plain window over the whole screen, on top and focused while it lives,
// titled `title` when one is given.
class XCover {
public:
    explicit XCover(const std::string& title = {});
    ~XCover();
    XCover(const XCover&) = delete;
    XCover& operator=(const XCover&) = delete;
    unsigned long id() const { return window_; }

private:
    void* display_;
    unsigned long window_ = 0;
};

// Small windows opened, shown and closed again without pause, on a
// connection of their own, for as long as this lives.
class XWindowChurn {
public:
    XWindowChurn();
    ~XWindowChurn();
    XWindowChurn(const XWindowChurn&) = delete;
    XWindowChurn& operator=(const XWindowChurn&) = delete;
    // Windows closed so far.
    unsigned long closed() const { return closed_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> closed_{0};
    std::thread thread_;
};

// Whether the X server keeps its state when its last client leaves. One
// that resets then refuses the connections that arrive while it does, so a
// program started in that moment (the next test's, right after the last
// one's ended) cannot open the display. Call it with no connection open.
bool display_kept_without_clients();

// A shown window titled exactly `title`, looked for until `limit` has
// passed; 0 when none was found.
unsigned long find_shown_window(const std::string& title, std::chrono::milliseconds limit);

// The top-level window holding the input focus; 0 when none does.
unsigned long focused_top_level();

// The top-level window shown above all others; 0 when none is shown.
unsigned long topmost_shown();

}  // namespace kelvara::test
