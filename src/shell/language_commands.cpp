/*
 * Decides the UI language afresh on each request and tells analytics about it when analytics is
 * present. Getting the language stops there, while applying it also rebuilds the menu through
 * MenuHost. The third command changes the text of one item in the current menu.
 */
#include "shell/language_commands.h"

#include "settings/ui_language.h"
#include "shell/command_args.h"
#include "shell/menu_model.h"
#include "telemetry/telemetry.h"

namespace qrv::shell {
namespace {

std::string decide_language(const std::filesystem::path& app_data) {
    std::string code = settings::ui_language(app_data);
    if (auto* analytics = telemetry::telemetry()) analytics->set_locale(code);
    return code;
}

}  // namespace

Result<Json> language_get_command(const std::filesystem::path& app_data) { return Json(decide_language(app_data)); }

Result<Json> language_apply_command(const std::filesystem::path& app_data, MenuHost& menu) {
    const std::string code = decide_language(app_data);
    // The analytics locale is already set at this point, so a failed menu build leaves it on the
    // new code.
    if (auto installed = menu.install_menu(code); !installed) return installed.error();
    return Json(code);
}

Result<Json> menu_set_render_label_command(const Json& args, MenuHost& menu) {
    auto label = CommandArgs(args, "menu_set_render_label").text("label");
    if (!label) return label.error();
    menu.set_item_label(kRenderItemId, *label);
    return Json(nullptr);
}

}  // namespace qrv::shell
