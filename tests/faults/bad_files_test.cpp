// Bad files: every file of every configurator in turn replaced by a broken
// input (cut short, binary, invalid UTF-8, 50 MB, nested 100,000 deep, a
// folder, a link to nowhere, unreadable, a FIFO, a link to /dev/zero, a
// socket). Each gets its exact refusal, and
// nothing below the home changes except the application's own backups; the
// inputs that a configurator legitimately accepts (a dotenv file is read line
// by line, Claude Desktop's profile is replaced unread, Claude Code's state
// file only extends the message) still run without a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "agents/configure.hpp"
#include "faults/agent_home.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::test::faults {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBigBytes = 50u << 20;
constexpr std::size_t kDeepLevels = 100'000;

enum class Bad {
    Truncated,
    Binary,
    InvalidUtf8,
    Big,
    Deep,
    Directory,
    DanglingLink,
    Unreadable,
    Fifo,
    DevZero,
    Socket,
};

struct BadCase {
    Bad kind;
    const char* name;
};

const BadCase kCases[] = {
    {Bad::Truncated, "truncated"},
    {Bad::Binary, "binary"},
    {Bad::InvalidUtf8, "invalid UTF-8"},
    {Bad::Big, "50 MB"},
    {Bad::Deep, "nested 100,000 deep"},
    {Bad::Directory, "a directory"},
    {Bad::DanglingLink, "a dangling link"},
    {Bad::Unreadable, "no read permission"},
    {Bad::Fifo, "a FIFO"},
    {Bad::DevZero, "a link to /dev/zero"},
    {Bad::Socket, "a socket"},
};

// The inputs that are not regular files: a read would wait for a writer or
// never end.
std::optional<Special> special_kind(Bad kind) {
    switch (kind) {
        case Bad::Fifo:
            return Special::Fifo;
        case Bad::DevZero:
            return Special::DevZero;
        case Bad::Socket:
            return Special::Socket;
        default:
            return std::nullopt;
    }
}

// Where the text opens a string value: cutting right after it leaves the
// string unterminated in every one of these formats.
std::size_t string_opening(const std::string& text, Reader reader) {
    std::string marker = reader == Reader::Toml ? "= \"" : ": \"";
    std::size_t at = text.find(marker, text.size() / 2);
    if (at == std::string::npos) at = text.find(marker);
    if (at == std::string::npos) at = text.find(":\"");
    return at == std::string::npos ? std::string::npos : at + marker.size();
}

std::string deep_text(Reader reader) {
    std::string head = reader == Reader::Toml   ? "a = "
                       : reader == Reader::Yaml ? "a: "
                                                : "{\"a\": ";
    return head + std::string(kDeepLevels, '[');
}

std::string binary_bytes() {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes += std::string("\0\0\0\rIHDR", 8);
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 7919) & 0xff);
    return bytes;
}

// Puts the broken input in place of the file.
void break_file(const fs::path& path, const AgentFile& file, Bad kind) {
    std::string text = read_file(path);
    std::size_t cut = string_opening(text, file.reader);
    if (file.reader == Reader::Dotenv) cut = text.size() / 2;
    ASSERT_NE(cut, std::string::npos) << "no string value to cut in " << file.rel;
    fs::remove(path);
    switch (kind) {
        case Bad::Truncated:
            write_file(path, text.substr(0, cut) + "half a val");
            break;
        case Bad::Binary:
            write_file(path, binary_bytes());
            break;
        case Bad::InvalidUtf8:
            write_file(path, text.substr(0, cut) + "caf\xC3\x28" + text.substr(cut));
            break;
        case Bad::Big: {
            std::string big = text.substr(0, cut);
            big.resize(kBigBytes, 'x');
            write_file(path, big);
            break;
        }
        case Bad::Deep:
            write_file(path, deep_text(file.reader));
            break;
        case Bad::Directory:
            fs::create_directories(path);
            write_file(path / "inside.txt", "kept\n");
            break;
        case Bad::DanglingLink:
            fs::create_symlink("gone/away.json", path);
            break;
        case Bad::Unreadable:
            write_file(path, text);
            fs::permissions(path, fs::perms::none);
            break;
        case Bad::Fifo:
        case Bad::DevZero:
        case Bad::Socket:
            make_special(path, *special_kind(kind));
            break;
    }
}

// What the call must answer: an exact error, an error with an exact start
// (the reader's own message follows), or success with an exact message.
struct Refused {
    std::string text;
    bool prefix = false;
};
struct Accepted {
    std::string message;
    bool prefix = false;
};
using Expected = std::variant<Refused, Accepted>;

Expected expected(const AgentFiles& agent, const AgentFile& file, const fs::path& path, Bad kind) {
    const std::string shown = path.string();
    const std::string not_utf8 = "read " + shown + " failed: stream did not contain valid UTF-8";
    const std::string dangling =
        "resolve symlink " + shown + " failed: No such file or directory (os error 2)";
    const std::string unparsable =
        shown + " is not valid " + file.reader_name + "; refusing to overwrite it: ";
    const std::string backup_dir = "backup read failed: Is a directory (os error 21)";
    const std::string backup_denied = "backup read failed: Permission denied (os error 13)";
    const std::string backup_special = "backup read failed: " + shown + " is not a regular file";

    if (file.role == Role::Onboarding) {
        const std::string lead = agent.message + " Onboarding was not updated: ";
        switch (kind) {
            case Bad::Binary:
            case Bad::InvalidUtf8:
                return Accepted{lead + not_utf8};
            case Bad::Directory:
                return Accepted{lead + "read " + shown + " failed: Is a directory (os error 21)"};
            case Bad::Unreadable:
                return Accepted{lead + "read " + shown +
                                " failed: Permission denied (os error 13)"};
            case Bad::DanglingLink:
                return Accepted{lead + dangling};
            case Bad::Fifo:
            case Bad::DevZero:
            case Bad::Socket:
                return Accepted{lead + "read " + shown + " failed: not a regular file"};
            default:
                return Accepted{lead + unparsable, true};
        }
    }
    switch (kind) {
        case Bad::Directory:
            return Refused{backup_dir};
        case Bad::Unreadable:
            return Refused{backup_denied};
        case Bad::Fifo:
        case Bad::DevZero:
        case Bad::Socket:
            // Backed up before it is read: the backup's read refuses it.
            return Refused{backup_special};
        case Bad::DanglingLink:
            // OpenCode falls back to opencode.json when opencode.jsonc does not
            // exist, and a link to nowhere does not.
            if (agent.id == "opencode") return Accepted{agent.message};
            return Refused{dangling};
        case Bad::Binary:
        case Bad::InvalidUtf8:
            if (file.role == Role::Replaced) return Accepted{agent.message};
            return Refused{not_utf8};
        default:
            if (file.role != Role::Parsed) return Accepted{agent.message};
            return Refused{unparsable, true};
    }
}

bool matches(const std::string& actual, const std::string& wanted, bool prefix) {
    if (!prefix) return actual == wanted;
    return actual.size() > wanted.size() && actual.starts_with(wanted);
}

void run_case(const AgentFiles& agent, const AgentFile& file, const BadCase& bad) {
    SCOPED_TRACE(agent.id + " / " + file.rel + " / " + bad.name);
    TempDir home, root;
    seed_home(home.path(), root.path());
    const fs::path path = home.path() / file.rel;
    break_file(path, file, bad.kind);
    const Snapshot before = snapshot(home.path(), app_data(home.path()));
    const Environment env = mac_test_env(home.path(), root.path());

    auto configure = [&] {
        return agents::configure(env, agent.id, fault_models(), kApiKey,
                                 agents::kDefaultGatewayPort, kGatewayToken);
    };
    Result<agents::ConfigureResult> result = err("not run");
    if (special_kind(bad.kind)) {
        // Refused at once: a read that waits would never answer.
        answers_within(10, agent.id + " with " + file.rel + " as " + bad.name,
                       [&] { result = configure(); });
    } else {
        result = configure();
    }
    const Expected want = expected(agent, file, path, bad.kind);
    const Snapshot after = snapshot(home.path(), app_data(home.path()));

    if (const auto* refused = std::get_if<Refused>(&want)) {
        ASSERT_FALSE(result) << "accepted: " << result->message;
        EXPECT_TRUE(matches(result.error(), refused->text, refused->prefix))
            << "refusal: " << result.error().substr(0, 400) << "\nwanted: " << refused->text;
        // The refusal names the file and the reader's reason, not the input.
        EXPECT_LT(result.error().size(), 2000u);
        EXPECT_TRUE(before == after) << "a refused call changed files below the home";
        return;
    }
    const auto& accepted = std::get<Accepted>(want);
    ASSERT_TRUE(result) << "refused: " << result.error().substr(0, 400);
    EXPECT_TRUE(matches(result->message, accepted.message, accepted.prefix))
        << "message: " << result->message.substr(0, 400) << "\nwanted: " << accepted.message;
    // The broken file itself is left alone unless the configurator replaces
    // it whole without reading it.
    if (file.role != Role::Replaced && file.role != Role::Lines) {
        const std::string key = fs::relative(path, home.path()).string();
        EXPECT_EQ(before.at(key).size(), after.at(key).size());
        EXPECT_TRUE(before.at(key) == after.at(key)) << "the broken file changed";
    }
}

// KELVARA_FAULTS_FULL=1: every file of every configurator also gets the
// 50 MB input; otherwise only the first file read by each reader does (the
// strict JSON, JSON5, TOML and YAML readers), which keeps the suite quick
// under the sanitizers.
bool full_run() {
    const char* value = std::getenv("KELVARA_FAULTS_FULL");
    return value != nullptr && std::string_view(value) == "1";
}

bool first_of_its_reader(const AgentFiles& agent, const AgentFile& file) {
    for (const AgentFiles& a : agent_files())
        for (const AgentFile& f : a.files)
            if (f.role == Role::Parsed && f.reader == file.reader)
                return &a == &agent && &f == &file;
    return false;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

// One test per configurator, so that a failure names the agent.
class BadFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(BadFiles, RefusedExactlyWithNothingChanged) {
    const AgentFiles& agent = faults::agent(GetParam());
    auto start = std::chrono::steady_clock::now();
    std::size_t rows = 0;
    for (const AgentFile& file : agent.files) {
        for (const BadCase& bad : kCases) {
            // A large input that the configurator accepts would only be
            // rewritten: nothing to learn for the time it takes.
            if (bad.kind == Bad::Big && file.role != Role::Parsed && file.role != Role::Onboarding)
                continue;
            if (bad.kind == Bad::Unreadable && running_as_root()) continue;
            if (bad.kind == Bad::Big && !full_run() && !first_of_its_reader(agent, file)) continue;
            run_case(agent, file, bad);
            ++rows;
        }
    }
    if (running_as_root())
        std::cout << "[" << agent.id
                  << "] running as root: the no-read-permission rows are skipped\n";
    std::cout << "[" << agent.id << "] " << rows << " broken inputs in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s\n";
}

std::vector<std::string> agent_ids() {
    std::vector<std::string> ids;
    for (const AgentFiles& agent : agent_files()) ids.push_back(agent.id);
    return ids;
}

INSTANTIATE_TEST_SUITE_P(Configurators, BadFiles, ::testing::ValuesIn(agent_ids()),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace kelvara::test::faults
