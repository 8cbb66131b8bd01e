// The command table: every command of the page, its thread class and the few
// lines of glue that read its arguments and call one module.
//
// A command whose module has not been built yet is simply absent, so that it
// is rejected like any unknown name.
#include "agents/configure.hpp"
#include "agents/detect.hpp"
#include "app/dispatcher.hpp"
#include "auth/account.hpp"
#include "auth/desktop_requests.hpp"
#include "auth/login.hpp"
#include "auth/secrets.hpp"
#include "installer/launch.hpp"
#include "installer/launch_status.hpp"
#include "installer/node_runtime.hpp"
#include "installer/tool_install.hpp"
#include "lib/version.hpp"
#include "proxy/gateway.hpp"
#include "update/update_check.hpp"
#include "update/update_installer.hpp"

namespace kelvara {
namespace {

using R = Result<OrderedJson>;

// Built once, through command_table. Each entry pairs a name with its Mode and a body that reads
// named arguments, calls one module and passes the module's error text through unchanged.
// dispatch() takes the first entry whose name matches, so a duplicate name would leave the later
// entry unreachable.
std::vector<Command> build_table() {
    std::vector<Command> table;

    // Application.
    table.push_back({"app_version", Mode::Main, [](CommandContext&, const CommandArgs&) -> R {
                         return OrderedJson(std::string(APP_VERSION));
                     }});
    table.push_back({"quit_app", Mode::Main, [](CommandContext& c, const CommandArgs&) -> R {
                         // Main mode keeps this on the caller's thread. A handle such as
                         // ProcessExitHandle ends the process inside exit(), so the null answer is
                         // reached only when the handle's exit returns.
                         c.app.exit(0);
                         return OrderedJson(nullptr);  // the window's quit is still to come
                     }});

    // Session, account and studio.
    auto service_answer = [](auto result) -> R {
        // Shared by the service commands. A failed Result passes its error text through, and a
        // successful one is converted to JSON from whatever value type the call returns. The
        // lambdas below capture it with [=].
        if (!result) return err(result.error());
        return OrderedJson(*result);
    };
    table.push_back(
        {"session_info", Mode::Blocking, [](CommandContext& c, const CommandArgs&) -> R {
             // session_info never fails, so there is no error path; being signed out is an
             // ordinary answer.
             return OrderedJson(auth::session_info(c.env));
         }});
    table.push_back({"logout", Mode::Blocking, [](CommandContext& c, const CommandArgs&) -> R {
                         // One synced write: kept off the window's thread.
                         // Failures are ignored: signing out never rejects.
                         secrets::clear_all(c.env);
                         return OrderedJson(nullptr);
                     }});
    table.push_back({"ensure_key", Mode::Blocking, [=](CommandContext& c, const CommandArgs&) -> R {
                         return service_answer(auth::ensure_key(c.env));
                     }});
    table.push_back(
        {"load_catalog", Mode::Blocking, [=](CommandContext& c, const CommandArgs&) -> R {
             return service_answer(auth::load_catalog(c.env));
         }});
    table.push_back(
        {"account_info", Mode::Blocking, [=](CommandContext& c, const CommandArgs&) -> R {
             return service_answer(auth::load_account(c.env));
         }});
    table.push_back(
        {"change_password", Mode::Blocking, [](CommandContext& c, const CommandArgs& a) -> R {
             // Required arguments are read in order. The first one whose read fails rejects the
             // call before any request is sent.
             auto old_password = a.text("oldPassword");
             if (!old_password) return err(old_password.error());
             auto new_password = a.text("newPassword");
             if (!new_password) return err(new_password.error());
             Status changed = auth::change_password(c.env, *old_password, *new_password);
             if (!changed) return err(changed.error());
             return OrderedJson(nullptr);
         }});
    table.push_back(
        {"studio_models", Mode::Blocking, [=](CommandContext& c, const CommandArgs&) -> R {
             return service_answer(auth::studio_models(c.env));
         }});
    table.push_back(
        {"studio_tasks", Mode::Blocking, [=](CommandContext& c, const CommandArgs&) -> R {
             return service_answer(auth::studio_tasks(c.env));
         }});
    table.push_back(
        {"studio_submit", Mode::Blocking, [=](CommandContext& c, const CommandArgs& a) -> R {
             // The body argument is taken as any JSON value and handed to studio_submit.
             auto body = a.any("body");
             if (!body) return err(body.error());
             return service_answer(auth::studio_submit(c.env, *body));
         }});
    table.push_back(
        {"studio_task", Mode::Blocking, [=](CommandContext& c, const CommandArgs& a) -> R {
             auto id = a.text("id");
             if (!id) return err(id.error());
             return service_answer(auth::studio_task(c.env, *id));
         }});

    // Sign-in.
    table.push_back({"start_login", Mode::Thread, [](CommandContext& c, const CommandArgs&) -> R {
                         // Thread mode, because the browser sign-in can wait minutes and must not
                         // hold a runtime worker.
                         auto session = login::start_login(c.env);
                         if (!session) return err(session.error());
                         return OrderedJson(*session);
                     }});

    // Agents and tools.
    table.push_back({"detect_agents", Mode::BlockingOrFallback,
                     [](CommandContext& c, const CommandArgs&) -> R {
                         // Builds the array in detect_all's order. If detection throws, the
                         // dispatcher answers the empty-array fallback given below instead of an
                         // error.
                         OrderedJson list = OrderedJson::array();
                         for (const auto& info : agents::detect_all(c.env)) list.push_back(info);
                         return list;
                     },
                     OrderedJson::array()});
    // If launch_status throws, the answer is the empty object given as the fallback.
    table.push_back(
        {"launch_status", Mode::BlockingOrFallback,
         [](CommandContext& c, const CommandArgs&) -> R { return installer::launch_status(c.env); },
         OrderedJson::object()});
    // Runs synchronously inside dispatch(), on the caller's thread.
    table.push_back({"runtime_status", Mode::Main, [](CommandContext& c, const CommandArgs&) -> R {
                         return OrderedJson(installer::runtime_status(c.env));
                     }});
    // An install can take many minutes: it waits on a thread of its own.
    table.push_back(
        {"install_agent", Mode::Thread, [](CommandContext& c, const CommandArgs& a) -> R {
             auto id = a.text("agentId");
             if (!id) return err(id.error());
             auto result = installer::install_or_update(c.env, *id);
             if (!result) return err(result.error());
             return OrderedJson(*result);
         }});
    table.push_back(
        {"launch_agent", Mode::Blocking, [](CommandContext& c, const CommandArgs& a) -> R {
             auto id = a.text("agentId");
             if (!id) return err(id.error());
             // optional_text still returns a Result. Its error rejects the call, while its value,
             // possibly empty, goes to launch as is.
             auto cwd = a.optional_text("cwd");
             if (!cwd) return err(cwd.error());
             auto result = installer::launch(c.env, *id, *cwd);
             if (!result) return err(result.error());
             return OrderedJson(*result);
         }});
    table.push_back(
        {"launch_codex_desktop", Mode::Blocking, [](CommandContext& c, const CommandArgs&) -> R {
             auto result = installer::launch_codex_desktop(c.env);
             if (!result) return err(result.error());
             return OrderedJson(*result);
         }});
    // The dialog waits for the user: a thread of its own.
    table.push_back(
        {"pick_folder", Mode::Thread, [](CommandContext& c, const CommandArgs& a) -> R {
             auto default_path = a.optional_text("defaultPath");
             if (!default_path) return err(default_path.error());
             auto title = a.optional_text("title");
             if (!title) return err(title.error());
             auto accept = a.optional_text("acceptLabel");
             if (!accept) return err(accept.error());
             auto cancel = a.optional_text("cancelLabel");
             if (!cancel) return err(cancel.error());
             // The accept and cancel labels travel together as one pair. An empty result from
             // pick_folder answers null rather than an error.
             auto chosen = installer::pick_folder(c.env, *default_path, *title, {*accept, *cancel});
             return chosen ? OrderedJson(*chosen) : OrderedJson(nullptr);
         }});
    table.push_back(
        {"configure_agent", Mode::Blocking, [](CommandContext& c, const CommandArgs& a) -> R {
             auto agent_id = a.text("agentId");
             if (!agent_id) return err(agent_id.error());
             // The models come as a list of texts and are handed to configure_agent in the order
             // given.
             auto models = a.text_list("models");
             if (!models) return err(models.error());
             auto result = agents::configure_agent(c.env, *agent_id, *models);
             if (!result) return err(result.error());
             return OrderedJson(*result);
         }});

    // Local gateway.
    table.push_back(
        {"proxy_status", Mode::Blocking, [](CommandContext& c, const CommandArgs&) -> R {
             // Never rejects: a failed start is reported in `error`.
             OrderedJson status = {{"configured", false}, {"running", false}, {"error", nullptr}};
             // With no stored API key the answer is {configured:false, running:false, error:null},
             // and no start is attempted.
             if (!secrets::get_secret(c.env, secrets::kApiKey)) return status;
             status["configured"] = true;
             // The port proxy::start returns is not reported. If the start fails, its text goes
             // into "error", and the command still resolves successfully.
             if (Result<std::uint16_t> started = proxy::start(c.env); started) {
                 status["running"] = true;
             } else {
                 status["error"] = started.error();
             }
             return status;
         }});

    // Self-update.
    table.push_back(
        {"update_status", Mode::Blocking, [](CommandContext& c, const CommandArgs&) -> R {
             auto info = update::check(c.env);
             if (!info) return err(info.error());
             return OrderedJson(*info);
         }});
    table.push_back(
        {"install_update", Mode::Blocking, [](CommandContext& c, const CommandArgs&) -> R {
             // Answers the path install_cached returns, as a JSON string.
             auto path = update::install_cached(c.env);
             if (!path) return err(path.error());
             return OrderedJson(*path);
         }});

    return table;
}

}  // namespace

// A function-local static, so build_table runs on the first call only, even when first calls come
// concurrently. The Command objects then keep fixed addresses for the life of the process, which
// lets dispatch() keep a pointer to one.
const std::vector<Command>& command_table() {
    static const std::vector<Command> table = build_table();
    return table;
}

}  // namespace kelvara
