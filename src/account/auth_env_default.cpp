#include "account/auth_commands.h"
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
    // TODO: register in the shared job registry once it is linkable, so that auth_cancel and the
    // exit clean-up reach a waiting sign-in; until then the flag is the sign-in's own.
    env.register_job = [](const std::string&) { return CancelFlag(); };
    env.unregister_job = [](const std::string&) {};
    env.cancel_job = [](const std::string&) {};
    env.track = [](std::string_view event, Json props) { telemetry::track_event(event, std::move(props)); };
    env.identify = [](std::optional<std::string> user_id) {
        if (auto* handle = telemetry::telemetry()) handle->identify(std::move(user_id));
    };
    env.classify_error = [](std::string_view text) { return telemetry::classify_error(text); };
    return env;
}

}  // namespace qrv::account
