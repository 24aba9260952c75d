/*
 * Checks the preferences record as it crosses the interface as a JSON value: arguments are parsed
 * to a Json tree and then read into a record, and replies are written as compact text. Absent keys
 * take the defaults, a wrong value gives an error that names what was found and what was expected,
 * and a reply can be read back as an argument. The small parse helper supplies the tree for the
 * tests.
 */
#include <gtest/gtest.h>

#include "settings/prefs.h"

namespace qrv::settings {
namespace {

Json parse(std::string_view text) {
    // Sorting puts the members in ascending key order, and that order decides which of two faults
    // is reported first.
    auto value = parse_json(text, {.reject_duplicate_keys = false, .sort_object_keys = true});
    EXPECT_TRUE(value) << text;
    // googletest's ASSERT macros return without a value, so they cannot be used in this function.
    // A failed parse is recorded above and the caller goes on with a default Json.
    return value ? *value : Json();
}

TEST(PrefsInterfaceJson, AbsentKeysTakeDefaultsNotStoredValues) {
    struct Case {
        std::string_view argument;
        std::string language;
        std::optional<std::string> models_dir;
    };
    // A null models_dir means none, while "" is kept as an empty text; the two must stay distinct.
    const Case cases[] = {
        {"{}", "system", std::nullopt},
        {R"({"language": "de"})", "de", std::nullopt},
        {R"({"models_dir": null, "unknown": [1, {"x": 2}]})", "system", std::nullopt},
        {R"({"models_dir": ""})", "system", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        auto prefs = deserialize_prefs_value(parse(c.argument));
        ASSERT_TRUE(prefs) << prefs.error().message;
        // Starting from the defaults and changing two fields makes the comparison cover the
        // remaining fields as well.
        auto expected = default_prefs();
        expected.language = c.language;
        expected.models_dir = c.models_dir;
        EXPECT_EQ(*prefs, expected);
        // An unknown key is accepted on reading but dropped, so it must not come back in the
        // reply.
        EXPECT_EQ(serialize_prefs(*prefs).find("unknown"), std::string::npos);
    }
}

TEST(PrefsInterfaceJson, FaultsNameWhatWasFoundAndWhatWasExpected) {
    struct Case {
        std::string_view argument;
        std::string_view message;
    };
    // The wording separates a wrong type from a wrong value: 288.5 is a floating point number
    // where an integer is needed, while -1 is an integer outside the unsigned range. The last row
    // is the array form with 19 elements, one more than the record has fields.
    const Case cases[] = {
        {R"({"tile_size": 288.5})", "invalid type: floating point `288.5`, expected u64"},
        {R"({"tile_size": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"tile_size": "288"})", "invalid type: string \"288\", expected u64"},
        {R"({"show_edit_choice": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"language": null})", "invalid type: null, expected a string"},
        {R"({"export_dir": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"favourite_presets": {}})", "invalid type: map, expected a sequence"},
        {R"({"favourite_presets": ["a", true]})", "invalid type: boolean `true`, expected a string"},
        // Members are read in ascending key order: language before tile_size.
        {R"({"tile_size": -1, "language": false})", "invalid type: boolean `false`, expected a string"},
        {R"("prefs")", "invalid type: string \"prefs\", expected struct Prefs"},
        {"7", "invalid type: integer `7`, expected struct Prefs"},
        {"null", "invalid type: null, expected struct Prefs"},
        {"[true, [], null, \"single\", \"fit\", true, null, null, \"auto\", 0, {}, \"\", \"\", \"\", false, "
         "\"2s\", \"de\", true, 1]",
         "invalid length 19, expected struct Prefs with 18 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        auto prefs = deserialize_prefs_value(parse(c.argument));
        ASSERT_FALSE(prefs);
        EXPECT_EQ(prefs.error().message, c.message);
    }
}

TEST(PrefsInterfaceJson, RepliesCarryTheRecordCompactly) {
    auto prefs = deserialize_prefs_value(
        parse(R"({"default_codec": {"container": "mov", "codec": "h265"}, "models_dir": null, "tile_size": 576})"));
    ASSERT_TRUE(prefs);
    const auto reply = serialize_prefs(*prefs);
    // The argument gave container before codec; nested members come back in ascending order.
    EXPECT_NE(reply.find(R"("default_codec":{"codec":"h265","container":"mov"})"), std::string::npos);
    EXPECT_NE(reply.find(R"("models_dir":null)"), std::string::npos);
    EXPECT_NE(reply.find(R"("tile_size":576)"), std::string::npos);
    // No value in this record contains a blank or a line break, so one found here could come only
    // from the layout.
    EXPECT_EQ(reply.find_first_of(" \n"), std::string::npos);
    // The reply read back as an argument gives the same record.
    auto again = deserialize_prefs_value(parse(reply));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *prefs);
    // The tree built directly from the record and the tree parsed from its text must agree.
    EXPECT_EQ(prefs_to_json(*prefs), parse_json(reply).value());
}

TEST(PrefsInterfaceJson, ArrayArgumentIsReadByPosition) {
    // Position 0 is show_edit_choice and position 1 is favourite_presets. The 16 fields after them
    // are absent and take their defaults, so a short array is accepted where one that is too long
    // is not.
    auto prefs = deserialize_prefs_value(parse(R"([false, ["x"]])"));
    ASSERT_TRUE(prefs) << prefs.error().message;
    EXPECT_FALSE(prefs->show_edit_choice);
    EXPECT_EQ(prefs->favourite_presets, std::vector<std::string>{"x"});
    EXPECT_EQ(prefs->language, "system");
}

}  // namespace
}  // namespace qrv::settings
