#include "shell/prefs_commands.h"

#include "settings/prefs.h"
#include "shell/command_args.h"
#include "telemetry/telemetry.h"

namespace qrv::shell {

Result<Json> prefs_get(const Json&) {
    return settings::prefs_to_json(settings::load_prefs(settings::app_data_dir()));
}

Result<Json> prefs_set(const Json& args) {
    auto prefs = CommandArgs(args, "prefs_set").prefs("prefs");
    if (!prefs) return std::move(prefs).error();
    if (auto saved = settings::save_prefs(settings::app_data_dir(), *prefs); !saved) return std::move(saved).error();
    // Runs after every save, so saving anything while sharing is off clears once more.
    if (telemetry::Telemetry* t = telemetry::telemetry()) t->set_sharing(prefs->share_usage_data);
    return Json(nullptr);
}

}  // namespace qrv::shell
