/*
 * Checks for new releases, postpones the reminder and installs an update. All three commands load
 * the preferences afresh, so a changed address or snooze takes effect on the next call. The snooze
 * command stores a time that the check later hands to fetch_releases. Installing first asks
 * whether this executable may replace itself, then downloads with progress, and ends in a restart
 * request instead of a reply.
 */
#include "shell/update_commands.h"

#include "settings/prefs.h"
#include "shell/command_args.h"
#include "shell/command_table.h"
#include "update/feed.h"
#include "update/installer.h"
#include "update/version.h"

namespace qrv::shell {

Result<Json> updates_check_command(const Json& args, const std::string& version,
                                   const std::filesystem::path& app_data) {
    auto ignore_snooze = CommandArgs(args, "updates_check").boolean("ignoreSnooze");
    if (!ignore_snooze) return ignore_snooze.error();
    const settings::Prefs prefs = settings::load_prefs(app_data);
    // Ignoring the snooze means passing none for this one check; the stored time stays in the
    // preferences.
    const std::optional<std::string> snooze = *ignore_snooze ? std::nullopt : prefs.update_snooze_until;
    auto releases = update::fetch_releases(prefs.releases_url, version, snooze, update::unix_now());
    if (!releases) return make_error(releases.error().code, releases.error().message);  // outermost message only
    return update::updates_info_json({version, std::move(*releases)});
}

Result<Json> updates_snooze_command(const Json& args, const std::filesystem::path& app_data, std::int64_t now_unix) {
    auto days = CommandArgs(args, "updates_snooze").i64("days");
    if (!days) return days.error();
    // The whole set is loaded and saved again, so the other preferences survive. The new time is
    // worked out before anything is saved, so a refused number of days leaves the stored snooze as
    // it was.
    settings::Prefs prefs = settings::load_prefs(app_data);
    auto until = update::snooze_until_text(now_unix, *days);
    if (!until) return until.error();
    prefs.update_snooze_until = std::move(*until);
    if (auto saved = settings::save_prefs(app_data, prefs); !saved) return saved.error();
    return Json(nullptr);
}

// env.executable must be known; the two callbacks may be unset, in which case progress or the
// restart request is skipped.
Result<Json> updates_install_command(const UpdateInstallEnv& env, CommandCall& call) {
    if (env.executable.empty()) return make_error(ErrorCode::Io, "cannot find the running program's file");
    const settings::Prefs prefs = settings::load_prefs(env.app_data);
    // Trailing slashes are removed so that adding "/download" gives exactly one slash, whether the
    // preference ends in none, one or several.
    std::string site = prefs.site_url;
    while (!site.empty() && site.back() == '/') site.pop_back();
    // Asked before install_update, so a refusal costs no download.
    if (auto allowed = update::check_self_update_allowed(env.executable, site + "/download"); !allowed) {
        return allowed.error();
    }
    // The callback captures env by reference, which holds because env outlives this blocking call.
    // The total is optional and is passed on as it comes.
    auto installed = update::install_update(prefs.releases_url, {env.public_key, env.version}, env.executable,
                                            [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
                                                if (env.send_progress) {
                                                    env.send_progress(update::update_progress_json(downloaded, total));
                                                }
                                            });
    // Returns before the reply is withheld, so a failed install still reaches the page as an
    // error.
    if (!installed) return installed.error();
    // The page is told nothing: the program restarts into the new version instead.
    call.withhold_success_reply = true;
    // Comes after the flag is set, so the reply is already held back when the restart is
    // requested. The null below completes the call without reaching the page.
    if (env.request_restart) env.request_restart(*installed);
    return Json(nullptr);
}

// The folder and the current time are read inside the lambdas, at each call. Read here instead,
// the snooze would count from the moment of registration.
void register_update_commands(CommandTable& table) {
    table.set_body("updates_check", [](CommandCall& call) {
        return updates_check_command(call.args, QRV_VERSION, settings::app_data_dir());
    });
    table.set_body("updates_snooze", [](CommandCall& call) {
        return updates_snooze_command(call.args, settings::app_data_dir(), update::unix_now());
    });
}

}  // namespace qrv::shell
