// The command bridge: one message from the page in, one answer out.
//
// The page posts JSON text {"cmd":name,"args":{...}} to the "kelvara"
// handler. Only the packaged page's origin is answered; a known command is
// handed to the command port, any other name is refused with the not-found
// message. Arguments are never logged: they can hold passwords.
#pragma once

#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "platform/command_port.hpp"

namespace kelvara::shell {

inline constexpr std::string_view kBridgeHandlerName = "kelvara";

struct BridgeRequest {
    std::string cmd;
    Json args;  // always an object
};

// Absent or null args count as {}; anything else must be an object.
Result<BridgeRequest> parse_bridge_message(std::string_view text);

class Bridge {
public:
    explicit Bridge(CommandPort& commands) : commands_(commands) {}

    // document_uri: the address of the document that sent the message. The
    // answer arrives through reply exactly once, on any thread.
    void handle(std::string_view document_uri, std::string_view message, Resolver reply);

private:
    CommandPort& commands_;
};

}  // namespace kelvara::shell
