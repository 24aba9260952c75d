/*
 * Connects the sign-in commands to the real program by filling each AuthEnv function with a small
 * lambda over settings, jobs or telemetry. The lambdas capture nothing and look things up when
 * called, so a changed site address takes effect at the next command.
 */
#include "account/auth_commands.h"
#include "jobs/job_registry.h"
#include "settings/desktop_helpers.h"
#include "settings/prefs.h"
#include "settings/system_info.h"
#include "telemetry/telemetry.h"

namespace qrv::account {

AuthEnv default_auth_env() {
    AuthEnv env;
    env.app_data_dir = [] { return settings::app_data_dir(); };
    env.site_url = [](const std::filesystem::path& dir) { return settings::load_prefs(dir).site_url; };
    env.device_id = [] { return settings::init_device_id(); };
    env.open_url = [](const std::string& url) { (void)settings::open_http_url(url); };
    // The shared registry, so that auth_cancel and the exit clean-up reach a waiting sign-in.
    env.register_job = [](const std::string& id) { return jobs::register_job(id); };
    env.unregister_job = [](const std::string& id) { jobs::unregister_job(id); };
    env.cancel_job = [](const std::string& id) { jobs::cancel_job(id); };
    env.track = [](std::string_view event, Json props) { telemetry::track_event(event, std::move(props)); };
    env.identify = [](std::optional<std::string> user_id) {
        // The handle may be null, in which case the identity change is dropped; sign-in and
        // sign-out must work without analytics.
        if (auto* handle = telemetry::telemetry()) handle->identify(std::move(user_id));
    };
    env.classify_error = [](std::string_view text) { return telemetry::classify_error(text); };
    return env;
}

}  // namespace qrv::account
