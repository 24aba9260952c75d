// Temporary bodies so dependants can link while the real ones are written.
#include <cstdlib>

#include "settings/desktop_helpers.h"
#include "settings/onnxruntime_locator.h"
#include "settings/prefs.h"
#include "settings/system_info.h"
#include "settings/ui_language.h"

namespace qrv::settings {

// Defines the same functions as the real sources, so a program can link either these bodies or
// those, not both.
std::filesystem::path app_data_dir() {
    if (const char* v = std::getenv("QRV_APP_DATA")) return v;
    // An empty XDG_DATA_HOME counts as unset and falls through to HOME.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::filesystem::path(x) / "co.qorvin.qrv";
    const char* h = std::getenv("HOME");
    return std::filesystem::path(h ? h : "") / ".local/share/co.qorvin.qrv";
}
Prefs default_prefs() {
    Prefs p;
    p.manifest_url = "https://storage.qorvin.co/models/manifest.json";
    p.releases_url = "https://storage.qorvin.co/desktop/releases.json";
    p.site_url = "https://qorvin.co";
    return p;
}
// The folder is ignored, so values passed to save_prefs below never come back: it reports success
// without writing.
Prefs load_prefs(const std::filesystem::path&) { return default_prefs(); }
Status save_prefs(const std::filesystem::path&, const Prefs&) { return {}; }
// Accepts every text, even malformed JSON, and answers with the defaults.
Result<Prefs> deserialize_prefs(std::string_view) { return default_prefs(); }
// An empty object still reads as a valid record, since absent keys take their defaults.
std::string prefs_file_text(const Prefs&) { return "{}"; }
// Every key looks unknown to callers.
std::optional<std::size_t> prefs_field_index(std::string_view) { return std::nullopt; }
std::string serialize_prefs(const Prefs&) { return "{}"; }
Json prefs_to_json(const Prefs&) { return Json::object(); }
Result<Prefs> deserialize_prefs_value(const Json&) { return default_prefs(); }
void setup_onnxruntime() {}
std::optional<std::filesystem::path> find_onnxruntime_library(const std::filesystem::path&) { return std::nullopt; }
bool is_openable_http_url(std::string_view) { return false; }
// Agrees with is_openable_http_url above, which accepts no address.
Status open_http_url(std::string_view) { return make_error(ErrorCode::Invalid, "refused non-http URL"); }
Status open_with_default_app(const std::string&) { return {}; }
Status open_in_text_viewer(const std::filesystem::path&) { return {}; }
void reveal_in_file_manager(const std::filesystem::path&) {}
// A success holding zero, not an error, so callers see a full disk.
Result<std::uint64_t> free_disk_space(const std::filesystem::path&) { return std::uint64_t{0}; }
bool is_installed_app(const std::filesystem::path&) { return false; }
// Empty texts and 0 GiB are the values that system_info.h gives for an unknown processor and
// memory size.
SystemInfo system_info() { return {}; }
std::string device_id_hash(std::string_view) { return {}; }
// Always fails, so callers take their path for a computer without an identifier.
Result<std::string> init_device_id() { return make_error(ErrorCode::NotFound, "no machine id"); }
// Static, because callers receive a reference that must outlive the call.
const std::vector<std::string>& ui_language_codes() { static const std::vector<std::string> c{"en", "de", "ja", "zh", "ko", "es"}; return c; }
std::string resolve_ui_language(std::string_view, const std::vector<std::string>&) { return "en"; }
std::vector<std::string> preferred_ui_languages() { return {}; }
std::string ui_language(const std::filesystem::path&) { return "en"; }
// The same answer that the real lookup gives for "en".
std::optional<std::string> translate_menu_label(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace qrv::settings
