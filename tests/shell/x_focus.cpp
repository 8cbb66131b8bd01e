#include "x_focus.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace kelvara::test {
namespace {

// While it lives, a request about a window that has gone fails quietly
// (its call returns a failure) instead of ending the process. It outlives
// the connection it covers, whose close still handles queued errors.
class VanishedWindowsSkipped {
public:
    VanishedWindowsSkipped() : previous_(XSetErrorHandler(&skip)) {}
    ~VanishedWindowsSkipped() { XSetErrorHandler(previous_); }
    VanishedWindowsSkipped(const VanishedWindowsSkipped&) = delete;
    VanishedWindowsSkipped& operator=(const VanishedWindowsSkipped&) = delete;

private:
    static int skip(Display*, XErrorEvent*) { return 0; }
    XErrorHandler previous_;
};

// A connection to the display of $DISPLAY, closed at the end of its scope.
class Connection {
public:
    Connection() : display_(XOpenDisplay(nullptr)) {}
    ~Connection() {
        if (display_) XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_;
};

// The children of `window`, bottom to top; empty when it has gone.
std::vector<Window> children_of(Display* display, Window window) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root_return, &parent, &children, &count)) return {};
    std::vector<Window> list(children, children + count);
    if (children) XFree(children);
    return list;
}

bool shown(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The window's title: _NET_WM_NAME, else WM_NAME; empty when it has none.
std::string title_of(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 8) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

Window find_shown(Display* display, Window window, const std::string& title) {
    for (Window child : children_of(display, window)) {
        if (!shown(display, child)) continue;
        if (title_of(display, child) == title) return child;
        if (Window found = find_shown(display, child, title)) return found;
    }
    return 0;
}

// The child of the root window that holds `window`.
Window top_level_of(Display* display, Window window) {
    Window root = DefaultRootWindow(display);
    while (window != 0 && window != root && window != PointerRoot) {
        Window root_return = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root_return, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
    return 0;
}

}  // namespace

XCover::XCover(const std::string& title) : display_(XOpenDisplay(nullptr)) {
    auto* display = static_cast<Display*>(display_);
    if (!display) return;
    int screen = DefaultScreen(display);
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                  DisplayWidth(display, screen), DisplayHeight(display, screen), 0,
                                  BlackPixel(display, screen), WhitePixel(display, screen));
    if (!title.empty()) {
        XStoreName(display, window_, title.c_str());
        XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
    }
    XSelectInput(display, window_, StructureNotifyMask);
    XMapRaised(display, window_);
    for (XEvent event{};
         XWindowEvent(display, window_, StructureNotifyMask, &event), event.type != MapNotify;) {
    }
    XSetInputFocus(display, window_, RevertToParent, CurrentTime);
    XSync(display, False);
}

XCover::~XCover() {
    auto* display = static_cast<Display*>(display_);
    if (!display) return;
    if (window_) XDestroyWindow(display, window_);
    XCloseDisplay(display);
}

XWindowChurn::XWindowChurn()
    : thread_([this] {
          Connection connection;
          Display* display = connection.get();
          if (!display) return;
          // A ring of shown windows: each step closes the oldest and opens
          // one in its place, so that others looking find some that are
          // gone by the time they ask about them.
          Window ring[16] = {};
          for (std::size_t step = 0; !stop_; ++step) {
              Window& slot = ring[step % std::size(ring)];
              if (slot) {
                  XDestroyWindow(display, slot);
                  ++closed_;
              }
              slot = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
              XStoreName(display, slot, "churn");
              XMapWindow(display, slot);
              XSync(display, False);
          }
      }) {}

XWindowChurn::~XWindowChurn() {
    stop_ = true;
    thread_.join();
}

unsigned long find_shown_window(const std::string& title, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            VanishedWindowsSkipped skipped;
            Connection connection;
            if (Display* display = connection.get()) {
                if (Window found = find_shown(display, DefaultRootWindow(display), title))
                    return found;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool display_kept_without_clients() {
    // A name no one else uses, known to the server only while it keeps its
    // state: a reset forgets every name interned since it started.
    constexpr const char* kMark = "KELVARA_DISPLAY_KEPT";
    {
        Connection connection;
        if (!connection.get()) return false;
        XInternAtom(connection.get(), kMark, False);
        XSync(connection.get(), False);
    }
    // The server sees the last client leave; a reset, if it makes one, is
    // under way or done by the time the display is opened again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int attempt = 0; attempt < 200; ++attempt) {
        Connection connection;
        if (!connection.get()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        return XInternAtom(connection.get(), kMark, True) != None;
    }
    return false;
}

unsigned long focused_top_level() {
    VanishedWindowsSkipped skipped;
    Connection connection;
    Display* display = connection.get();
    if (!display) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return top_level_of(display, focus);
}

unsigned long topmost_shown() {
    VanishedWindowsSkipped skipped;
    Connection connection;
    Display* display = connection.get();
    if (!display) return 0;
    Window top = 0;
    for (Window child : children_of(display, DefaultRootWindow(display))) {
        if (shown(display, child)) top = child;
    }
    return top;
}

}  // namespace kelvara::test
