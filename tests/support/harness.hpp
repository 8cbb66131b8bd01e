// Runs the kelvara-headless harness as a black box: request lines in, answer
// lines, standard error and exit status out.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace kelvara::test {

struct HarnessRun {
    std::vector<Json> answers;  // one parsed answer a line, in output order
    std::string stdout_text;
    std::string stderr_text;
    int exit_status = -1;  // -1: killed by a signal or the time limit

    // The answer with this id (a null Json if there is none).
    Json answer(int id) const;
};

struct HarnessOptions {
    std::vector<std::string> args;                  // harness flags
    std::map<std::string, std::string> env;         // set on top of the test's environment
    std::vector<std::string> unset_env;             // removed from it
    int timeout_seconds = 60;
};

// Sends the lines (each a JSON request) on standard input, closes it, and
// waits for the harness to exit.
HarnessRun run_harness(const std::vector<std::string>& lines, const HarnessOptions& options = {});

// A harness kept running between requests, for tests that talk to what it
// started (the gateway) while it runs. Requests go in one at a time; the
// harness gets end of input and is waited for when the session ends.
class HarnessSession {
public:
    explicit HarnessSession(const HarnessOptions& options = {});
    ~HarnessSession();
    HarnessSession(const HarnessSession&) = delete;
    HarnessSession& operator=(const HarnessSession&) = delete;

    // Sends the request and waits for the answer with its id (a null Json
    // when none comes within the options' time limit).
    Json call(int id, const std::string& cmd, const Json& args = Json::object());
    // Closes standard input and waits for the exit status (-1: killed).
    int finish();
    const std::string& stderr_text() const { return stderr_; }
    // The harness's process id while it runs (-1 once it was waited for).
    int pid() const { return pid_; }

private:
    bool read_some(int timeout_ms);

    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    int timeout_seconds_;
    std::string stdout_, stderr_;
    int exit_status_ = -1;
};

// {"id":id,"cmd":cmd,"args":args} as one line.
std::string request(int id, const std::string& cmd, const Json& args = Json::object());

}  // namespace kelvara::test
