// One copy of the application per user and data folder.
//
// The first start takes an exclusive lock on "instance.lock" in the data
// folder (a private 0700 folder) and listens on "instance.sock" beside it, a
// Unix socket of mode 0600. A later start finds the lock taken, connects and
// asks the running copy to present its window, then ends. The socket only
// ever does that: a request other than "present", or one from another user,
// is refused. The kernel lets go of the lock when its holder ends, however it
// ends, so a start after a crash or a kill claims the folder at once. The copy
// that holds the lock always listens: whatever stands at the socket's name
// (a socket or file left behind, a link, an empty folder) is replaced, and
// where that cannot be done safely the start fails, naming the path.
//
// Every descriptor here is close-on-exec, so no started program keeps the
// lock after the application has gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "lib/result.hpp"

namespace kelvara {

inline constexpr const char* kInstanceLockName = "instance.lock";
inline constexpr const char* kInstanceSocketName = "instance.sock";

// Whether a process running as user `peer` may ask this process, running as
// `self`, to present its window: only the same user may.
bool peer_may_ask(uid_t peer, uid_t self);

// The claim of the one running copy: holds the lock for as long as it lives
// and answers the present requests of later starts.
class InstanceClaim {
public:
    InstanceClaim(int lock_fd, int listen_fd, std::filesystem::path dir);
    ~InstanceClaim();
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

    // Answers requests on a thread of its own: each valid one calls `present`
    // there and, when it returns true, tells the asking start that it was
    // done. When it returns false (this copy is ending) the start is told
    // nothing and asks again until the lock is free. Call once.
    void serve(std::function<bool()> present);

private:
    int lock_fd_;
    int listen_fd_;
    std::filesystem::path dir_;
    std::thread server_;
};

// What a start found: the folder is now its own, or the running copy was
// asked to present its window (claim is null).
struct InstanceStart {
    std::unique_ptr<InstanceClaim> claim;
};

// Claims `dir` (an existing private folder) for this process, or asks the
// process that holds it to present its window. A holder that has the lock but
// does not answer yet (it is just starting, or ending) is asked again until
// `limit` has passed; a holder that never answers is an error. So is a claim
// that cannot listen (a folder with something in it, or something of another
// user, at the socket's name): the lock is let go and the error names the path.
Result<InstanceStart> claim_or_present(const std::filesystem::path& dir,
                                       std::chrono::milliseconds limit);

}  // namespace kelvara
