/*
 * Pins down which event names and properties leave the app and in what form. The sanitized helper
 * runs sanitize_props with a fixed model list and folds its optional result into one Json value,
 * so table cases can state a rejected event and a cleaned one alike. The label functions that turn
 * raw numbers into coarse buckets are checked directly, and so is truncate_chars.
 */
#include "telemetry/schema.h"

#include <gtest/gtest.h>

namespace qrv::telemetry {
namespace {

// Models that may be reported by name. The match is exact, so "Realesr-x4" becomes "other", while
// "auto" passes without being listed here.
const std::vector<std::string> kKnown = {"realesr-x4", "face"};

// The string "rejected" cannot be mistaken for a kept event, because those come back as objects,
// even when empty.
Json sanitized(std::string_view name, const Json& props, bool from_ui = false) {
    auto out = sanitize_props(name, props, from_ui, kKnown);
    return out ? *out : Json("rejected");
}

TEST(BucketLabels, FollowTheTables) {
    struct Case { std::string (*fn)(double); double v; const char* label; };
    // The values sit on or just beside bucket edges. A lower edge belongs to the upper bucket:
    // 104857599 is "<100MB" and 104857600 is "100-500MB". Zero is a valid duration but not a valid
    // resolution or frame rate, where it gives "other".
    const Case cases[] = {
        {res_label, 720, "720p"},      {res_label, 699.9, "sd"},     {res_label, 1080, "1080p"},
        {res_label, 2160, "4k"},       {res_label, 4320, "8k"},      {res_label, 0, "other"},
        {res_label, 0.9, "other"},     {res_label, 1799.99, "1440p"}, {res_label, 1e300, "8k"},
        {dur_label, 0, "<10s"},        {dur_label, 1800, "30m+"},    {dur_label, -1, "other"},
        {dur_label, 29.99, "10-30s"},  {dur_label, 119, "30s-2m"},   {dur_label, 600, "10-30m"},
        {fps_label, 23.976, "24"},     {fps_label, 29.97, "30"},     {fps_label, 59.94, "60"},
        {fps_label, 120, ">60"},       {fps_label, 0, "other"},      {fps_label, 22.9, "<24"},
        {fps_label, 25, "25"},         {fps_label, 50, "48-50"},
        {size_label, 104857600, "100-500MB"}, {size_label, 104857599, "<100MB"},
        {size_label, 1073741824, "1GB+"},     {size_label, -1, "other"},
        {frames_label, 54000, "54000+"}, {frames_label, 299, "<300"}, {frames_label, 1800, "1800-9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(c.fn(c.v), c.label);
    }
}

// Names match with case, and the source matters as well: export_started passes from the app itself
// but is rejected when from_ui is true.
TEST(SanitizeProps, EventAllowList) {
    EXPECT_EQ(sanitized("App_opened", Json::object()), "rejected");
    EXPECT_EQ(sanitized("$identify", Json::object()), "rejected");
    EXPECT_EQ(sanitized("video_imported", Json::object(), true), Json::object());
    EXPECT_EQ(sanitized("export_started", Json::object(), true), "rejected");
    EXPECT_EQ(sanitized("export_started", Json::object(), false), Json::object());
    // Not an object: the event passes with no properties.
    EXPECT_EQ(sanitized("app_opened", Json::array({1, 2})), Json::object());
}

TEST(SanitizeProps, KindsClampAndReduce) {
    struct Case { const char* event; Json in; Json out; };
    // A bad property is dropped or reduced without rejecting its event. Scale is rounded and then
    // held within 1 to 8, so 2.5 gives 3, -1.5 gives 1 and 20 gives 8. An unlisted screen becomes
    // "other", but a screen of the wrong type disappears.
    const Case cases[] = {
        {"app_opened", {{"screen", "MODELS"}}, {{"screen", "models"}}},
        {"app_opened", {{"screen", "garage"}}, {{"screen", "other"}}},
        {"app_opened", {{"screen", 3}}, Json::object()},
        {"app_opened", {{"unknown", 3}}, Json::object()},
        {"export_started", {{"scale", 2.5}}, {{"scale", 3}}},
        {"export_started", {{"scale", -1.5}}, {{"scale", 1}}},
        {"export_started", {{"scale", 20}}, {{"scale", 8}}},
        {"preview_rendered", {{"fps_achieved", 12.345}}, {{"fps_achieved", 12.35}}},
        {"preview_rendered", {{"fps_achieved", 5000}}, {{"fps_achieved", 1000.0}}},
        {"preview_rendered", {{"min_per_video_min", -3}}, {{"min_per_video_min", 0.0}}},
        {"video_imported", {{"res_class", 2160}, {"fps_bucket", 29.97}}, {{"fps_bucket", "30"}, {"res_class", "4k"}}},
        {"model_selected", {{"model", "auto"}}, {{"model", "auto"}}},
        {"model_selected", {{"model", "realesr-x4"}}, {{"model", "realesr-x4"}}},
        {"model_selected", {{"model", "Realesr-x4"}}, {{"model", "other"}}},
        {"model_selected", {{"model", "mystery"}}, {{"model", "other"}}},
        {"preset_applied", {{"preset", "my preset"}}, Json::object()},
        {"preset_applied", {{"preset", "film.v2"}}, {{"preset", "film.v2"}}},
        {"update_prompt", {{"version", "vv1.2.3"}}, {{"version", "1.2.3"}}},
        {"update_prompt", {{"version", "1"}}, Json::object()},
        {"update_prompt", {{"version", "1.2.3.4.5"}}, Json::object()},
        {"update_prompt", {{"version", "1.2-beta"}}, Json::object()},
        {"update_prompt", {{"version", "1.2345678"}}, Json::object()},
        {"export_started", {{"interpolation", true}, {"codec", "H265"}}, {{"codec", "h265"}, {"interpolation", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.dump());
        // Comparing the dumped text also checks the number type: 1000 and 1000.0 are equal as Json
        // values but print differently.
        EXPECT_EQ(sanitized(c.event, c.in).dump(), c.out.dump());
    }
}

// With an empty list even a name that kKnown would let through is reported as "other".
TEST(SanitizeProps, ModelIsOtherWithoutKnownModels) {
    auto out = sanitize_props("model_selected", {{"model", "realesr-x4"}}, false, {});
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)["model"], "other");
}

// The ellipsis counts toward the limit, so five letters cut to 4 keep three. At limit 0 the
// ellipsis still appears. Three accented letters take six bytes in UTF-8 and yet fit a limit of 3.
TEST(TruncateChars, CountsCharactersNotBytes) {
    EXPECT_EQ(truncate_chars("abcde", 5), "abcde");
    EXPECT_EQ(truncate_chars("abcde", 4), "abc\u2026");
    EXPECT_EQ(truncate_chars("abcde", 0), "\u2026");
    EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");
    EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u2026");
}

}  // namespace
}  // namespace qrv::telemetry
