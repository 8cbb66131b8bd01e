// Asks an X window to close the way a window manager's close button does:
// a WM_DELETE_WINDOW message, which the toolkit turns into its close request.
#pragma once

namespace kelvara::test {

bool request_window_close(unsigned long window_id);

}  // namespace kelvara::test
