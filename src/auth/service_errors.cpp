#include "auth/service_errors.hpp"

#include "formats/strict_json.hpp"

namespace kelvara::auth {

std::optional<std::string> service_error_text(std::string_view body) {
    Result<Json> value =
        formats::read_json_value(body, {.duplicates = formats::DuplicateKeys::LastWins});
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find("error");
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace kelvara::auth
