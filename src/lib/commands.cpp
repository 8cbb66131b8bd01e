// The command table: every command of the page, its thread class and the few
// lines of glue that read its arguments and call one module.
//
// A command whose module has not been built yet is simply absent, so that it
// is rejected like any unknown name.
#include "agents/detect.hpp"
#include "auth/secrets.hpp"
#include "installer/launch_status.hpp"
#include "lib/dispatcher.hpp"
#include "lib/version.hpp"

namespace kelvara {
namespace {

using R = Result<OrderedJson>;

std::vector<Command> build_table() {
    std::vector<Command> table;

    // Application.
    table.push_back({"app_version", Mode::Main,
                     [](CommandContext&, const CommandArgs&) -> R {
                         return OrderedJson(std::string(APP_VERSION));
                     }});
    table.push_back({"quit_app", Mode::Main, [](CommandContext& c, const CommandArgs&) -> R {
                         c.app.exit(0);
                         return OrderedJson(nullptr);  // not reached
                     }});

    // Session, account and studio.
    table.push_back({"logout", Mode::Main, [](CommandContext& c, const CommandArgs&) -> R {
                         // Failures are ignored: signing out never rejects.
                         secrets::clear_all(c.env);
                         return OrderedJson(nullptr);
                     }});

    // Sign-in.


    // Agents and tools.
    table.push_back({"detect_agents", Mode::Pool,
                     [](CommandContext& c, const CommandArgs&) -> R {
                         OrderedJson list = OrderedJson::array();
                         for (const auto& info : agents::detect_all(c.env)) list.push_back(info);
                         return list;
                     },
                     OrderedJson::array()});
    table.push_back({"launch_status", Mode::Pool,
                     [](CommandContext& c, const CommandArgs&) -> R {
                         return installer::launch_status(c.env);
                     },
                     OrderedJson::object()});


    // Local gateway.


    // Self-update.


    return table;
}

}  // namespace

const std::vector<Command>& command_table() {
    static const std::vector<Command> table = build_table();
    // Session, account and studio.


    // Sign-in.


    // Agents and tools.


    // Local gateway.


    // Self-update.


    return table;
}

}  // namespace kelvara
