// A start from a terminal, split so that the terminal's signals reach the
// application alone.
//
// Started from a terminal, the application shares the terminal's process
// group with the WebKit helper processes it starts. Ctrl+C there, or closing
// the terminal, signals that whole group: the helpers end at once, and the
// page can no longer save what was typed last. So such a start splits in two
// before anything else runs. This process stays in the terminal's group as a
// relay that hands SIGINT, SIGHUP and SIGTERM to the application alone, and
// ends as the application ends (its status, or the signal that ended it).
// The application goes on in a child, in a process group of its own, where
// only what is meant for it arrives; there the orderly quit takes over.
//
// A signal the process was started with ignored (nohup) is not relayed and
// stays ignored in the application. Without a controlling terminal nothing
// changes: this process is the application.
#pragma once

namespace kelvara {

// Returns in the application's process; the relay never returns. Call first
// thing in main, while the process has a single thread, with SIGCHLD at its
// default action.
void relay_terminal_signals();

}  // namespace kelvara
