// How a failed service answer is put into words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvara::auth {

// The member "error" of a JSON object body when it is a string, exactly as
// decoded; none for every other body (empty, not JSON, not an object, ...).
std::optional<std::string> service_error_text(std::string_view body);

}  // namespace kelvara::auth
