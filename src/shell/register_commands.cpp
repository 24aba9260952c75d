/*
 * Connects command names to the functions that carry them out. Each group function stores bodies
 * in the table; a body reads its arguments by key, answers with the first argument error it meets,
 * then calls into the account, catalogue, jobs, telemetry or settings code and turns the outcome
 * into JSON. Commands with nothing to report answer null. The account bodies share one
 * environment, and the job bodies meet through the job id that the page sends.
 */
#include "shell/register_commands.h"

#include "shell/update_commands.h"

#include "account/auth_commands.h"
#include "catalog/model_manager.h"
#include "jobs/job_registry.h"
#include "settings/desktop_helpers.h"
#include "settings/prefs.h"
#include "shell/app_host.h"
#include "shell/command_args.h"
#include "shell/command_table.h"
#include "shell/dev_hooks.h"
#include "shell/file_commands.h"
#include "shell/media_commands.h"
#include "shell/prefs_commands.h"
#include "shell/proxy.h"
#include "shell/project_commands.h"
#include "shell/run_upscale.h"
#include "shell/update_commands.h"
#include "telemetry/telemetry.h"

namespace qrv::shell {
namespace {

// Built on the first account command and kept for the life of the process, so sign-in, cancel and
// sign-out work on the same environment. Initialisation is thread-safe, which matters if bodies
// run on several threads.
const account::AuthEnv& auth_env() {
    static const account::AuthEnv env = account::default_auth_env();
    return env;
}

// Rebuilds the error from its code and message alone, so nothing else attached to it goes into the
// reply.
Error reply_error(const Error& e) { return make_error(e.code, e.message); }

void register_account_commands(CommandTable& table) {
    table.set_body("auth_session", [](CommandCall&) -> Result<Json> { return account::auth_session(auth_env()); });
    // Answers null whatever the cancel found; the page cannot tell from this reply whether a
    // sign-in was under way.
    table.set_body("auth_cancel", [](CommandCall&) -> Result<Json> {
        account::auth_cancel(auth_env());
        return Json(nullptr);
    });
    table.set_body("auth_google", [](CommandCall&) { return account::auth_google(auth_env()); });
    table.set_body("auth_refresh", [](CommandCall&) { return account::auth_refresh(auth_env()); });
    table.set_body("auth_send_code", [](CommandCall& call) -> Result<Json> {
        const CommandArgs a(call.args, call.name);
        auto email = a.text("email");
        if (!email) return email.error();
        return account::auth_send_code(auth_env(), *email);
    });
    // The address is checked before the code, so when both are bad the reply names "email".
    table.set_body("auth_verify_code", [](CommandCall& call) -> Result<Json> {
        const CommandArgs a(call.args, call.name);
        auto email = a.text("email");
        if (!email) return email.error();
        auto code = a.text("code");
        if (!code) return code.error();
        return account::auth_verify_code(auth_env(), *email, *code);
    });
    // The second function is the fallback for a failed task. It clears the session locally and
    // answers null, so the page sees a completed sign-out; the error text it receives is not used.
    table.set_body(
        "auth_sign_out", [](CommandCall&) -> Result<Json> { return account::auth_sign_out(auth_env()); },
        [](const std::string&) -> Result<Json> {
            // A failed revocation task still signs out here.
            account::sign_out_local(auth_env(), settings::app_data_dir(), "user");
            return Json(nullptr);
        });
}

// The page sends its selection of the catalogue's models (a few); the files of every id are
// checked (installed ones hashed again) while the download lock is held.
constexpr std::size_t kMaxModelIds = 256;

void register_model_commands(CommandTable& table) {
    // The catalogue code produces JSON text, which is parsed back into a value for the reply. The
    // fallback builds its reply from no catalogue at all, so the page gets the same kind of answer
    // instead of an error.
    table.set_body(
        "models_catalog",
        [](CommandCall&) -> Result<Json> { return Json::parse(catalog::respond_models_catalog(catalog::models_catalog())); },
        [](const std::string&) -> Result<Json> { return Json::parse(catalog::respond_models_catalog(std::nullopt)); });
    table.set_body("models_apply", [](CommandCall& call) -> Result<Json> {
        const CommandArgs a(call.args, call.name);
        // The limit on the number of ids applies while the argument is read, before models_apply
        // starts its work on the files.
        auto selected = a.texts("selected", kMaxModelIds);
        if (!selected) return selected.error();
        // models_apply needs the host, so call.host must be set for this command; run_upscale
        // below has the same need.
        if (auto applied = catalog::models_apply(*call.host, *selected); !applied) return reply_error(applied.error());
        return Json(nullptr);
    });
    table.set_body("models_space", [](CommandCall&) { return catalog::respond_models_space(catalog::models_space()); });
}

void register_job_commands(CommandTable& table) {
    table.set_body("run_upscale", [](CommandCall& call) { return run_upscale(call.args, *call.host); });
    // Acts on the id under which run_upscale registered its job. The reply is null whether or not
    // such a job is still registered, so a cancel that arrives after the job has ended is no error
    // for the page. The job's own outcome comes as the reply to run_upscale.
    table.set_body("cancel_upscale", [](CommandCall& call) -> Result<Json> {
        const CommandArgs a(call.args, call.name);
        auto job_id = a.text("jobId");
        if (!job_id) return job_id.error();
        jobs::cancel_job(*job_id);
        return Json(nullptr);
    });
}

void register_analytics_commands(CommandTable& table) {
    // Both arguments are read before anything is recorded, so a malformed call leaves no partial
    // event. props is moved because this body has no further use for it.
    table.set_body("track", [](CommandCall& call) -> Result<Json> {
        const CommandArgs a(call.args, call.name);
        auto event = a.text("event");
        if (!event) return event.error();
        auto props = a.json("props");
        if (!props) return props.error();
        telemetry::track_command(*event, std::move(*props));
        return Json(nullptr);
    });
    // All three texts are read before the report is made; a missing "stack" is refused like a
    // missing "kind".
    table.set_body("track_error", [](CommandCall& call) -> Result<Json> {
        const CommandArgs a(call.args, call.name);
        auto kind = a.text("kind");
        if (!kind) return kind.error();
        auto message = a.text("message");
        if (!message) return message.error();
        auto stack = a.text("stack");
        if (!stack) return stack.error();
        telemetry::track_error_command(*kind, *message, *stack);
        return Json(nullptr);
    });
}

// Answers null once the request to show the file has been made; the reply does not say whether a
// window opened.
void register_desktop_helper_commands(CommandTable& table) {
    table.set_body("show_in_finder", [](CommandCall& call) -> Result<Json> {
        const CommandArgs a(call.args, call.name);
        auto path = a.text("path");
        if (!path) return path.error();
        settings::reveal_in_explorer(*path);
        return Json(nullptr);
    });
}

// Bodies that take only their JSON arguments.
void register_plain_commands(CommandTable& table) {
    using Plain = Result<Json> (*)(const Json&);
    // An entry must match the Plain signature exactly. A function with further parameters does not
    // fit, even if they have defaults, because defaults are not part of a function pointer's type.
    const std::pair<std::string_view, Plain> plain[] = {
        {"prefs_get", prefs_get},
        {"prefs_set", prefs_set},
        {"previews_dir", previews_dir},
        {"delete_previews", delete_previews},
        {"next_export_path", next_export_path},
        {"open_url", open_url},
        {"open_external", open_external},
        {"probe_thumbs", probe_thumbs},
        {"probe_content", probe_content},
        {"dev_log", dev_log},
    };
    for (const auto& [name, body] : plain) {
        // Copies the function pointer into the lambda. The array is gone when this function
        // returns, so a reference to its entry would dangle by the time the command runs.
        table.set_body(name, [body = body](CommandCall& call) { return body(call.args); });
    }
    table.set_body("open_eula", [](CommandCall& call) { return open_eula(call.args); });
    // make_proxy has a second, defaulted parameter for the tool folder, so it needs its own
    // lambda, where the default applies.
    table.set_body("make_proxy", [](CommandCall& call) { return make_proxy(call.args); });
}

}  // namespace

// The group functions in this file set different names, so their order does not matter among
// themselves. Their lambdas keep no reference to locals and can be called long after this returns.
void register_commands(CommandTable& table) {
    register_project_commands(table);
    register_account_commands(table);
    register_model_commands(table);
    register_job_commands(table);
    register_analytics_commands(table);
    register_desktop_helper_commands(table);
    register_plain_commands(table);
    register_update_commands(table);
}

}  // namespace qrv::shell
