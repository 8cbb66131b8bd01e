#include "platform/env_vars.hpp"

extern char** environ;

namespace kelvara {

EnvVars EnvVars::from_process() {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto eq = text.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        vars.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    return EnvVars(std::move(vars));
}

EnvVars::EnvVars(const EnvVars& other) {
    std::lock_guard lock(other.mutex_);
    vars_ = other.vars_;
}

EnvVars& EnvVars::operator=(const EnvVars& other) {
    if (this == &other) return *this;
    std::map<std::string, std::string> copy;
    {
        std::lock_guard lock(other.mutex_);
        copy = other.vars_;
    }
    std::lock_guard lock(mutex_);
    vars_ = std::move(copy);
    return *this;
}

std::optional<std::string> EnvVars::get(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> EnvVars::get_nonempty(const std::string& name) const {
    auto value = get(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

void EnvVars::set(const std::string& name, std::string value) {
    std::lock_guard lock(mutex_);
    vars_[name] = std::move(value);
}

void EnvVars::unset(const std::string& name) {
    std::lock_guard lock(mutex_);
    vars_.erase(name);
}

void EnvVars::update(
    const std::string& name,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change) {
    std::lock_guard lock(mutex_);
    auto it = vars_.find(name);
    std::optional<std::string> current;
    if (it != vars_.end()) current = it->second;
    if (auto next = change(current)) vars_[name] = std::move(*next);
}

std::vector<std::string> EnvVars::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(vars_.size());
    for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
    return out;
}

}  // namespace kelvara
