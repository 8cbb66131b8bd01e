#include "proxy/error_answer.hpp"

#include "lib/json.hpp"

namespace kelvara::proxy {

std::string ErrorAnswer::body() const {
    Json value = {{"error", {{"message", message}}}};
    return dump_compact(value);
}

}  // namespace kelvara::proxy
