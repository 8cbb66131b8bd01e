// The window shell: one native window showing the packaged page, with the
// page's command bridge handing each command to the core.
#pragma once

#include <functional>
#include <mutex>

#include "context/app_context.hpp"
#include "lib/result.hpp"
#include "platform/command_port.hpp"

namespace kelvara::shell {

// The application handle that the window shell supplies to quit_app. While
// the window runs, an exit request starts its orderly quit (see run_window);
// before the window runs, or once it has gone, it ends the process at once.
// Any thread may call exit().
class QuitHandle final : public AppHandle {
public:
    void exit(int status) override;

    // The running window's orderly quit; an empty function detaches it.
    // Called on the main thread by the shell.
    void attach(std::function<void(int status)> orderly_quit);

private:
    std::mutex mutex_;
    std::function<void(int)> orderly_quit_;  // guarded by mutex_
};

// Creates the window defined in the context, calls setup once, then runs the
// event loop on the calling (main) thread.
//
// Closing the window, quit_app (through `quit`), SIGTERM, SIGINT and SIGHUP
// end it the same orderly way, each request ahead of the page's drawing and
// messages: the window is hidden at once; the input that reached it before
// is handed to the page, then the page is asked to save what it has not
// stored yet and the shell waits, a few seconds at most, until it confirms;
// then the event loop ends, the window and the web view are torn down and
// WebKit's helper processes are given a moment to finish their writes. Those
// still running after it are ended.
//
// A SIGINT or SIGHUP that the process was started with ignored stays ignored.
//
// Returns the exit status the quit asked for, or the error text when the
// shell could not run.
Result<int> run_window(const AppContext& context, CommandPort& commands, QuitHandle& quit,
                       const std::function<void()>& setup);

}  // namespace kelvara::shell
