#include "app/command_args.hpp"

namespace kelvara {

Error CommandArgs::missing(const std::string& key) const {
    return err("invalid arguments for command " + command_ + ": missing required key " + key);
}

Error CommandArgs::wrong_type(const std::string& key, const char* expected) const {
    return err("invalid arguments for command " + command_ + ": key " + key + " must be " +
               expected);
}

Result<std::string> CommandArgs::text(const std::string& key) const {
    if (!object_.is_object() || !object_.contains(key)) return missing(key);
    const Json& value = object_.at(key);
    if (!value.is_string()) return wrong_type(key, "a string");
    return value.get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_text(const std::string& key) const {
    if (!object_.is_object() || !object_.contains(key)) return std::optional<std::string>{};
    const Json& value = object_.at(key);
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return wrong_type(key, "a string or null");
    return std::optional<std::string>{value.get<std::string>()};
}

Result<std::vector<std::string>> CommandArgs::text_list(const std::string& key) const {
    if (!object_.is_object() || !object_.contains(key)) return missing(key);
    const Json& value = object_.at(key);
    if (!value.is_array()) return wrong_type(key, "a list of strings");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Json& item : value) {
        if (!item.is_string()) return wrong_type(key, "a list of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<Json> CommandArgs::any(const std::string& key) const {
    if (!object_.is_object() || !object_.contains(key)) return missing(key);
    return object_.at(key);
}

}  // namespace kelvara
