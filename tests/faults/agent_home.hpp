// A lived-in home for the fault runs: every agent's configuration files as
// users' machines hold them, which of them each configurator reads and how,
// and a byte-exact picture of a whole folder to compare before and after.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::test::faults {

// The reader that tells whether a file's bytes are whole.
enum class Reader { Json, Json5, Toml, Yaml, Dotenv };

// How a configurator treats one of its files when that file is broken.
enum class Role {
    Parsed,      // read and parsed: a broken file is refused
    Lines,       // read line by line: only a file that cannot be read is refused
    Replaced,    // written whole without being read, backed up first
    Onboarding,  // Claude Code's state file: its failure only extends the message
};

struct AgentFile {
    std::string rel;  // below the home
    Reader reader;
    Role role;
    std::string reader_name;  // the word in "is not valid {reader_name}"
};

struct AgentFiles {
    std::string id;
    std::vector<AgentFile> files;  // every file the configurator writes
    std::string message;           // the success message
};

inline constexpr const char* kGatewayToken = "zvg_FaultRunToken0123456789abcdefghijklmnopq";
inline constexpr const char* kApiKey = "sk-kv-fault-run-0123";

// The thirteen configurators in the registry's order.
const std::vector<AgentFiles>& agent_files();
const AgentFiles& agent(std::string_view id);

// The models every fault run configures.
const std::vector<std::string>& fault_models();

// Fills home with every agent's realistic files and puts Claude Desktop into
// root's Applications folder.
void seed_home(const std::filesystem::path& home, const std::filesystem::path& root);

// Whether text reads as a whole file of the reader's kind; the reader's error
// otherwise.
std::optional<std::string> parse_error(Reader reader, const std::string& text);

// Every entry below dir except skip, keyed by relative path: "file:" and the
// bytes, "dir", "link:" and the link's target, or "special:" and the type
// of a FIFO, device or socket (never read).
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& dir, const std::filesystem::path& skip);

// The application's data folder below a test home (credentials, backups).
std::filesystem::path app_data(const std::filesystem::path& home);

}  // namespace kelvara::test::faults
