#include "platform/command_port.hpp"

namespace kelvara {

std::string not_found_message(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace kelvara
