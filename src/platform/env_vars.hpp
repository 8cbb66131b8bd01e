// EnvVars: the process environment as one mutex-guarded cell.
//
// It is filled from environ once, before any thread starts, and never writes
// back with setenv: lookups read the cell, and child processes are given
// snapshot() as their explicit environment. That keeps PATH rewrites from
// racing getenv in libraries on other threads.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

class EnvVars {
public:
    EnvVars() = default;
    explicit EnvVars(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}

    // A copy of the current process environment.
    static EnvVars from_process();

    std::optional<std::string> get(const std::string& name) const;
    // Like get, but an empty value counts as unset.
    std::optional<std::string> get_nonempty(const std::string& name) const;
    void set(const std::string& name, std::string value);
    void unset(const std::string& name);
    // Read-modify-write of one variable under the lock: `change` gets the
    // current value (none when unset) and returns the new value, or none to
    // leave the variable as it is.
    void update(
        const std::string& name,
        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change);
    // "NAME=value" entries, for execve.
    std::vector<std::string> snapshot() const;

    EnvVars(const EnvVars& other);
    EnvVars& operator=(const EnvVars& other);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> vars_;
};

}  // namespace kelvara
