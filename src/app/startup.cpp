#include "app/startup.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "auth/secrets.hpp"
#include "lib/runtime.hpp"
#include "proxy/gateway.hpp"

namespace kelvara {

void set_up_process_signals() {
    // An ignored SIGCHLD survives exec: under it, the system reaps every
    // child by itself and waiting for one fails.
    ::signal(SIGCHLD, SIG_DFL);
    ::signal(SIGPIPE, SIG_IGN);
}

void setup_app(const Environment& env) {
    raise_open_file_limit();
    // The start may store a new gateway token, a synced write: it runs on a
    // blocking thread, never on an io thread that serves requests.
    runtime::spawn_blocking([env] { start_gateway_on_launch(env); });
}

void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kOpenFileCeiling);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
    // Some systems refuse more than their own per-process ceiling, whatever
    // the hard limit says: try that ceiling instead.
    raised.rlim_cur = std::min<rlim_t>(wanted, 10240);
    if (raised.rlim_cur > limit.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &raised);
}

void start_gateway_on_launch(const Environment& env) {
    // Only the presence of the key matters; without one (or without a
    // readable credentials file) the gateway stays stopped until the page
    // asks for its status or an agent that needs it is configured.
    if (!secrets::get_secret(env, secrets::kApiKey)) return;

    if (Result<std::uint16_t> started = proxy::start(env); !started) {
        std::string line = "[proxy] startup failed: " + started.error() + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace kelvara
