// The navigation lock: the window only ever shows the packaged page.
//
// Every navigation the web view is asked to make, by the page, by a link or
// by a file dropped on the window, is decided here.
#pragma once

#include <string_view>

namespace kelvara::shell {

enum class NavigationKind {
    Navigation,  // a load in the window (main frame or a frame inside it)
    NewWindow,   // a request for another window (target="_blank", window.open)
};

enum class NavigationDecision {
    Allow,           // load it in the view
    OpenExternally,  // refuse it here and hand it to the system opener
    Refuse,          // refuse it
};

// user_activated: the navigation comes from a click or key press of the
// user (a followed link), not from script alone.
NavigationDecision decide_navigation(std::string_view uri, NavigationKind kind,
                                     bool user_activated);

}  // namespace kelvara::shell
