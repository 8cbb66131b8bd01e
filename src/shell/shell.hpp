// The window shell: one native window showing the packaged page, with the
// page's command bridge connected to the dispatcher.
#pragma once

#include <functional>

#include "context/app_context.hpp"
#include "lib/dispatcher.hpp"
#include "lib/result.hpp"

namespace kelvara::shell {

// Creates the window defined in the context, calls setup once, then runs the
// event loop on the calling (main) thread. Returns only when the shell could
// not run, with its error text; a normal end exits the process with status 0.
Status run_window(const AppContext& context, Dispatcher& dispatcher,
                  const std::function<void()>& setup);

}  // namespace kelvara::shell
