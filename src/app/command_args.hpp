// CommandArgs: typed access to one command's camelCase argument object.
//
// Errors name the key and the command and never the value: arguments can be
// passwords.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace kelvara {

class CommandArgs {
public:
    CommandArgs(std::string command, Json object)
        : command_(std::move(command)), object_(std::move(object)) {}

    const std::string& command() const { return command_; }

    // A required JSON string.
    Result<std::string> text(const std::string& key) const;
    // An optional JSON string: absent or null is none.
    Result<std::optional<std::string>> optional_text(const std::string& key) const;
    // A required JSON array of strings.
    Result<std::vector<std::string>> text_list(const std::string& key) const;
    // A required key holding any JSON value, null included.
    Result<Json> any(const std::string& key) const;

private:
    Error missing(const std::string& key) const;
    Error wrong_type(const std::string& key, const char* expected) const;

    std::string command_;
    Json object_;
};

}  // namespace kelvara
