// kelvara-headless: the core without a window, for tests.
//
// It runs the same start-up hook, dispatcher, runtime and gateway as the
// application. Standard input carries one request a line,
//   {"id":N,"cmd":"name","args":{...}}
// and standard output one answer a line, in completion order,
//   {"id":N,"ok":VALUE}   or   {"id":N,"err":"text"}
// with VALUE exactly the JSON the page would receive. At the end of input it
// waits for pending answers and exits 0; quit_app exits at once.

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "app/process_exit.hpp"
#include "app/startup.hpp"
#include "lib/json.hpp"
#include "platform/environment.hpp"
#include "platform/xdg_dirs.hpp"

namespace {

using namespace kelvara;

struct Options {
    std::optional<std::string> service_url;
    std::optional<std::uint16_t> gateway_port;
    std::string platform = "mac";
    std::filesystem::path macos_root;
    std::optional<std::string> node_dist_url;
    std::optional<std::filesystem::path> pick_folder;
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "kelvara-headless: %s\n"
                 "usage: kelvara-headless [--service-url URL] [--gateway-port N] "
                 "[--platform mac|linux] [--macos-root DIR]\n"
                 "       [--node-dist-url URL] [--pick-folder DIR]\n"
                 "  --node-dist-url URL  the Node.js release site (index.json, packages)\n"
                 "  --pick-folder DIR    what pick_folder answers (without it: null)\n",
                 problem.c_str());
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc) usage("missing value for " + flag);
        std::string value = argv[++i];
        if (flag == "--service-url") {
            while (!value.empty() && value.back() == '/') value.pop_back();
            options.service_url = value;
        } else if (flag == "--gateway-port") {
            try {
                unsigned long port = std::stoul(value);
                if (port == 0 || port > 65535) usage("bad port " + value);
                options.gateway_port = static_cast<std::uint16_t>(port);
            } catch (...) {
                usage("bad port " + value);
            }
        } else if (flag == "--platform") {
            if (value != "mac" && value != "linux") usage("unknown platform " + value);
            options.platform = value;
        } else if (flag == "--macos-root") {
            options.macos_root = value;
        } else if (flag == "--node-dist-url") {
            while (!value.empty() && value.back() == '/') value.pop_back();
            options.node_dist_url = value;
        } else if (flag == "--pick-folder") {
            options.pick_folder = value;
        } else {
            usage("unknown option " + flag);
        }
    }
    return options;
}

class Output {
public:
    void answer(const Json& id, const Answer& answer) {
        std::string line = "{\"id\":" + dump_compact(id) + ",";
        line += answer.ok ? "\"ok\":" + answer.text : "\"err\":" + dump_compact(Json(answer.text));
        line += "}\n";
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

class Pending {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    set_up_process_signals();
    Options options = parse_options(argc, argv);

    std::shared_ptr<Platform> platform;
    EnvVars vars = EnvVars::from_process();
    if (options.platform == "mac") {
        platform = make_mac_platform(options.macos_root);
    } else {
        platform = make_linux_platform(xdg_dir(vars, "XDG_DATA_HOME"));
    }
    Environment env = Environment::from_process(platform);
    if (options.service_url) {
        env.service_base_url = *options.service_url;
        env.service_host = host_of_url(env.service_base_url);
    }
    if (options.gateway_port) env.gateway_port = *options.gateway_port;
    if (options.node_dist_url) env.node_dist_url = *options.node_dist_url;
    // No window, no dialog: the folder given on the command line, or none.
    if (options.pick_folder) {
        env.folder_dialog = [folder = *options.pick_folder](const FolderDialogRequest&) {
            return std::optional<std::filesystem::path>(folder);
        };
    }

    ProcessExitHandle app;
    Dispatcher dispatcher(env, app);
    setup_app(dispatcher.env());

    Output output;
    Pending pending;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json request = Json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
            !request["cmd"].is_string()) {
            output.answer(request.is_object() && request.contains("id") ? request["id"] : Json(),
                          {false, "invalid request line"});
            continue;
        }
        Json id = request.contains("id") ? request["id"] : Json();
        std::string name = request["cmd"].get<std::string>();
        Json args = request.contains("args") ? request["args"] : Json::object();

        pending.add();
        bool handled =
            dispatcher.dispatch(name, std::move(args), [&output, &pending, id](Answer a) {
                output.answer(id, a);
                pending.done();
            });
        if (!handled) {
            output.answer(id, {false, not_found_message(name)});
            pending.done();
        }
    }
    pending.wait_idle();
    exit_now(0);
}
