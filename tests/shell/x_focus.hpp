// Which window the user sees on top and types into, asked of the X server;
// and a window of the test's own that takes both away from the application.
#pragma once

namespace kelvara::test {

// A plain window over the whole screen, on top and focused while it lives.
class XCover {
public:
    XCover();
    ~XCover();
    XCover(const XCover&) = delete;
    XCover& operator=(const XCover&) = delete;
    unsigned long id() const { return window_; }

private:
    void* display_;
    unsigned long window_ = 0;
};

// The top-level window holding the input focus; 0 when none does.
unsigned long focused_top_level();

// The top-level window shown above all others; 0 when none is shown.
unsigned long topmost_shown();

}  // namespace kelvara::test
