#include "x_focus.hpp"

#include <X11/Xlib.h>

namespace kelvara::test {
namespace {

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

XCover::XCover() : display_(XOpenDisplay(nullptr)) {
    auto* display = static_cast<Display*>(display_);
    if (!display) return;
    int screen = DefaultScreen(display);
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                  DisplayWidth(display, screen), DisplayHeight(display, screen), 0,
                                  BlackPixel(display, screen), WhitePixel(display, screen));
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

unsigned long focused_top_level() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Window top = top_level_of(display, focus);
    XCloseDisplay(display);
    return top;
}

unsigned long topmost_shown() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window top = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
        // Bottom to top.
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                top = children[i];
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return top;
}

}  // namespace kelvara::test
