// Crash during configure: each agent is configured in a child process on a
// lived-in home and killed with SIGKILL at a random moment of the call. After
// every kill each of the agent's files holds its old bytes or its new bytes,
// whole and parseable, and every backup present holds the whole bytes of a
// version of the file it backs up; when a change of several files was cut
// between two writes, the next successful run makes the set whole again, and
// the next run removes the temporary files that the killed one left.
//
// 60 kills spread over the thirteen agents by default, 520 with
// KELVARA_FAULTS_FULL=1; KELVARA_FAULT_KILLS sets another number and
// KELVARA_FAULT_SEED fixes the random moments of a run to repeat it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "faults/agent_home.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test::faults {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Files = std::map<std::string, std::optional<std::string>>;

std::size_t env_number(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    return static_cast<std::size_t>(std::strtoull(value, nullptr, 10));
}

// A running child: its pid and the read end of its standard output.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child spawn(const fs::path& home, const fs::path& root, const std::string& agent_id) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {KELVARA_CONFIGURE_CHILD, home.string(), root.string(),
                                     agent_id};
    for (const std::string& model : fault_models()) args.push_back(model);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// Waits for the child's next mark; false when it ended first.
bool await_mark(const Child& child, char mark) {
    char c = 0;
    while (::read(child.out, &c, 1) == 1)
        if (c == mark) return true;
    return false;
}

int finish(Child& child) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.out);
    child = {};
    return status;
}

Files read_files(const fs::path& home, const AgentFiles& agent) {
    Files files;
    for (const AgentFile& file : agent.files) {
        fs::path path = home / file.rel;
        files[file.rel] = fs::exists(path) ? std::optional(read_file(path)) : std::nullopt;
    }
    return files;
}

void put_back(const fs::path& home, const Files& files) {
    for (const auto& [rel, bytes] : files) {
        if (bytes)
            write_file(home / rel, *bytes);
        else
            fs::remove(home / rel);
    }
}

// Temporary files that a killed write left behind.
std::vector<fs::path> temp_leftovers(const fs::path& home) {
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator();
         ++it)
        if (it->path().filename().string().starts_with(".zavo-tmp-")) found.push_back(it->path());
    return found;
}

// MiniMax Code's lock folder, left by a killed call: a live call would
// refuse for ten seconds. Removed before the next run.
void remove_lock_folders(const fs::path& home) {
    std::vector<fs::path> doomed;
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path().filename() == "config.yaml.lock") {
            doomed.push_back(it->path());
            it.disable_recursion_pending();
        }
    }
    for (const fs::path& path : doomed) fs::remove_all(path);
}

// Backups whose bytes are not a whole version (old or new) of an agent file
// of the same name: "{stamp}-{name}", stamp "YYYYMMDD-HHMMSS-mmm".
std::vector<std::string> broken_backups(const fs::path& home, const AgentFiles& agent,
                                        const Files& before, const Files& after,
                                        std::size_t& checked) {
    std::vector<std::string> broken;
    const fs::path folder = app_data(home) / "backups" / agent.id;
    if (!fs::exists(folder)) return broken;
    constexpr std::size_t kStampLength = 20;  // with the "-" after it
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".zavo-tmp-")) continue;  // not a backup (yet)
        ++checked;
        const std::string bytes = read_file(entry.path());
        bool whole = false;
        for (const AgentFile& file : agent.files) {
            if (name.size() <= kStampLength ||
                name.substr(kStampLength) != fs::path(file.rel).filename().string())
                continue;
            for (const Files* version : {&before, &after})
                if (version->at(file.rel) == bytes) whole = true;
        }
        if (!whole) broken.push_back(name + " (" + std::to_string(bytes.size()) + " bytes)");
    }
    return broken;
}

// Everything below the home but the agent's own files, the application's
// data folder (backups) and the temporary files of killed writes (the next
// run's to remove).
Snapshot others_than(const fs::path& home, const AgentFiles& agent) {
    Snapshot all = snapshot(home, app_data(home));
    for (const AgentFile& file : agent.files) all.erase(file.rel);
    std::erase_if(all, [](const auto& entry) {
        return fs::path(entry.first).filename().string().starts_with(".zavo-tmp-");
    });
    return all;
}

struct Tally {
    std::size_t kills = 0;
    std::size_t all_old = 0;
    std::size_t all_new = 0;
    std::size_t between = 0;       // a change of several files cut between its writes
    std::size_t leftovers = 0;     // temporary files left by a killed write
    std::size_t left_rounds = 0;   // kills that left temporary files
    std::size_t backups = 0;       // backups checked whole after the kills
    std::size_t exited_first = 0;  // the call returned before the kill: not counted
};

// Runs the agent to completion from its current files; the call's duration.
Clock::duration complete_run(const fs::path& home, const fs::path& root, const AgentFiles& agent) {
    Child child = spawn(home, root, agent.id);
    EXPECT_TRUE(await_mark(child, 'R')) << agent.id;
    auto start = Clock::now();
    EXPECT_TRUE(await_mark(child, 'D')) << agent.id;
    auto took = Clock::now() - start;
    int status = finish(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << agent.id << " exited with status " << status;
    return took;
}

void crash_agent(const AgentFiles& agent, std::size_t kills, std::mt19937_64& random,
                 Tally& tally) {
    SCOPED_TRACE(agent.id);
    TempDir home, root;
    seed_home(home.path(), root.path());
    const Files before = read_files(home.path(), agent);
    const Snapshot others = others_than(home.path(), agent);
    Clock::duration took = complete_run(home.path(), root.path(), agent);
    const Files after = read_files(home.path(), agent);
    for (const AgentFile& file : agent.files) {
        ASSERT_TRUE(after.at(file.rel)) << file.rel;
        ASSERT_FALSE(parse_error(file.reader, *after.at(file.rel))) << file.rel;
    }
    // Kill anywhere within the call's usual duration; a kill that comes
    // after the call returned does not count, and the round is repeated.
    auto window = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    std::uniform_int_distribution<long> delay(0, std::max<long>(window, 1));

    std::size_t missed = 0;  // kills that came after the call had returned
    for (std::size_t round = 0; round < kills;) {
        put_back(home.path(), before);
        Child child = spawn(home.path(), root.path(), agent.id);
        ASSERT_TRUE(await_mark(child, 'R'));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child.pid, SIGKILL);
        // 'D' still in the pipe: the call had returned before the kill.
        bool returned = await_mark(child, 'D');
        finish(child);
        if (returned) {
            ++tally.exited_first;
            // Counted for this agent alone: the tally runs across all of them.
            ASSERT_LT(++missed, 10 * kills + 100) << "the kills never land in the call";
            continue;
        }
        ++tally.kills;
        ++round;
        remove_lock_folders(home.path());
        const std::vector<fs::path> leftovers = temp_leftovers(home.path());
        tally.leftovers += leftovers.size();

        for (const std::string& broken :
             broken_backups(home.path(), agent, before, after, tally.backups))
            ADD_FAILURE() << "backup " << broken << " is not a whole copy after kill " << round;

        EXPECT_TRUE(others_than(home.path(), agent) == others)
            << "a file that is not the agent's changed after kill " << round;
        const Files now = read_files(home.path(), agent);
        bool any_old = false, any_new = false;
        for (const AgentFile& file : agent.files) {
            const auto& bytes = now.at(file.rel);
            if (bytes == before.at(file.rel)) {
                any_old = true;
            } else if (bytes == after.at(file.rel)) {
                any_new = true;
            } else {
                ADD_FAILURE() << file.rel << " is neither its old nor its new bytes after kill "
                              << round << ": " << (bytes ? bytes->substr(0, 200) : "<missing>");
                return;
            }
            if (bytes) {
                EXPECT_FALSE(parse_error(file.reader, *bytes)) << file.rel;
            }
        }
        if (any_old && any_new) {
            ++tally.between;
            complete_run(home.path(), root.path(), agent);
            EXPECT_EQ(read_files(home.path(), agent), after)
                << "the run after a kill between two writes did not make the change whole";
        } else if (any_new) {
            ++tally.all_new;
        } else {
            ++tally.all_old;
        }
        if (!leftovers.empty()) {
            // The next run writes into the same folders and takes them away.
            ++tally.left_rounds;
            if (!(any_old && any_new)) {
                put_back(home.path(), before);
                complete_run(home.path(), root.path(), agent);
            }
            for (const fs::path& leftover : leftovers)
                EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)))
                    << fs::relative(leftover, home.path()) << " outlived the next run";
        }
        EXPECT_TRUE(temp_leftovers(home.path()).empty()) << "after kill " << round;
        for (const fs::path& leftover : temp_leftovers(home.path())) fs::remove(leftover);
    }
}

TEST(Crash, KilledConfigureLeavesEveryFileOldOrNew) {
    const bool full = env_number("KELVARA_FAULTS_FULL", 0) == 1;
    const std::size_t kills = env_number("KELVARA_FAULT_KILLS", full ? 520 : 60);
    const std::size_t seed = env_number("KELVARA_FAULT_SEED", std::random_device{}());
    std::mt19937_64 random(seed);
    const auto& agents = agent_files();
    Tally tally;
    auto start = Clock::now();
    for (std::size_t i = 0; i < agents.size(); ++i) {
        std::size_t share = kills / agents.size() + (i < kills % agents.size() ? 1 : 0);
        crash_agent(agents[i], share, random, tally);
    }
    auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << "crash run: seed " << seed << ", " << tally.kills << " kills in " << seconds
              << " s: all old " << tally.all_old << ", all new " << tally.all_new
              << ", between two writes (made whole by the next run) " << tally.between
              << " (further kills after the call had returned, not counted: " << tally.exited_first
              << ")"
              << "; temporary files left by a killed write " << tally.leftovers << " (after "
              << tally.left_rounds << " kills), every one removed by the next run; "
              << tally.backups << " backups checked, each a whole copy\n";
    EXPECT_EQ(tally.kills, kills);
}

}  // namespace
}  // namespace kelvara::test::faults
