// kelvara-fake-service: the fake service as a program, for black-box tests,
// page tests and benchmarks.
//
//   kelvara-fake-service [--port N] [--script FILE] [--no-defaults] [--record FILE]
//
//   --port N        listen on 127.0.0.1:N (default 0: a port the system chooses)
//   --script FILE   add the routes of a JSON script (format: fake_service.hpp);
//                   they take precedence over the defaults
//   --no-defaults   start without the default routes (every path answers 404)
//   --record FILE   append every request to FILE as one JSON line:
//                   {"method","target","headers":[[name,value]...],"body","connection"}
//
// The first line on standard output is the base URL, "http://127.0.0.1:PORT";
// nothing else is written there. It runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "support/fake_service.hpp"

namespace {

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "kelvara-fake-service: %s\n"
                 "usage: kelvara-fake-service [--port N] [--script FILE] [--no-defaults] "
                 "[--record FILE]\n",
                 problem.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvara;
    using namespace kelvara::test;

    unsigned long port = 0;
    std::string script_path, record_path;
    bool defaults = true;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--no-defaults") {
            defaults = false;
            continue;
        }
        if (i + 1 >= argc) usage("missing value for " + flag);
        std::string value = argv[++i];
        if (flag == "--port") {
            try {
                port = std::stoul(value);
            } catch (...) {
                usage("bad port " + value);
            }
            if (port > 65535) usage("bad port " + value);
        } else if (flag == "--script") {
            script_path = value;
        } else if (flag == "--record") {
            record_path = value;
        } else {
            usage("unknown option " + flag);
        }
    }

    // The signals are waited for below; block them before any thread starts.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Json script;
    if (!script_path.empty()) {
        std::ifstream in(script_path, std::ios::binary);
        if (!in) usage("cannot read " + script_path);
        std::stringstream text;
        text << in.rdbuf();
        script = Json::parse(text.str(), nullptr, false);
        if (script.is_discarded()) usage(script_path + " is not valid JSON");
    }

    try {
        // Declared before the server, so that they outlive its connection threads.
        std::mutex record_mutex;
        std::ofstream record;
        FakeService server(defaults, static_cast<std::uint16_t>(port));
        if (!script_path.empty()) {
            if (std::string error = server.apply_script(script); !error.empty())
                usage(script_path + ": " + error);
        }
        if (!record_path.empty()) {
            record.open(record_path, std::ios::app | std::ios::binary);
            if (!record) usage("cannot write " + record_path);
            server.on_request([&](const Request& r) {
                Json headers = Json::array();
                for (const auto& [name, value] : r.headers) headers.push_back({name, value});
                OrderedJson line{{"method", r.method},
                                 {"target", r.target},
                                 {"headers", headers},
                                 {"body", r.body},
                                 {"connection", r.connection}};
                std::lock_guard lock(record_mutex);
                record << line.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace)
                       << '\n'
                       << std::flush;
            });
        }

        std::cout << server.base_url() << std::endl;
        int received = 0;
        sigwait(&stop_signals, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvara-fake-service: %s\n", e.what());
        return 1;
    }
    return 0;
}
