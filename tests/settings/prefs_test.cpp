/*
 * Checks the preferences record on its way from text to disk and back, and the choice of the
 * folder it is stored in. deserialize_prefs reports a fault to its caller, whereas load_prefs
 * answers with the defaults and renames a damaged file, so that the next save cannot overwrite it.
 * Two literal files fix the exact layout that reading and writing must agree on. Tests that touch
 * the disk use temporary folders, and those that depend on environment variables set them for a
 * limited scope.
 */
#include "settings/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "base/file_io.h"
#include "temp_dir.h"

namespace qrv::settings {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// The order of the members is part of the format. It also gives the positions of the array form
// and the numbers returned by prefs_field_index: show_edit_choice is 0, tile_size 9 and
// share_usage_data 17. An empty list or object stays on one line, and the text ends at the closing
// brace without a line break.
constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"show_edit_choice\": true,\n"
    "  \"favourite_presets\": [],\n"
    "  \"update_snooze_until\": null,\n"
    "  \"default_preview_mode\": \"single\",\n"
    "  \"default_zoom\": \"fit\",\n"
    "  \"show_help_prompts\": true,\n"
    "  \"models_dir\": null,\n"
    "  \"export_dir\": null,\n"
    "  \"execution_provider\": \"auto\",\n"
    "  \"tile_size\": 0,\n"
    "  \"default_codec\": {},\n"
    "  \"manifest_url\": \"https://storage.qorvin.co/models/manifest.json\",\n"
    "  \"releases_url\": \"https://storage.qorvin.co/desktop/releases.json\",\n"
    "  \"site_url\": \"https://qorvin.co\",\n"
    "  \"models_prompt_done\": false,\n"
    "  \"preview_duration\": \"2s\",\n"
    "  \"language\": \"system\",\n"
    "  \"share_usage_data\": true\n"
    "}";

// Every field away from its default, with nesting, escapes and numbers inside default_codec.
constexpr std::string_view kFullFile =
    "{\n"
    "  \"show_edit_choice\": false,\n"
    "  \"favourite_presets\": [\n"
    "    \"film\",\n"
    "    \"anime \\\"hq\\\"\"\n"
    "  ],\n"
    "  \"update_snooze_until\": \"2026-01-31\",\n"
    "  \"default_preview_mode\": \"split\",\n"
    "  \"default_zoom\": \"200\",\n"
    "  \"show_help_prompts\": false,\n"
    "  \"models_dir\": \"\",\n"
    "  \"export_dir\": \"/home/ana/Vidéos\\\\out\\n\",\n"
    "  \"execution_provider\": \"cuda\",\n"
    "  \"tile_size\": 18446744073709551615,\n"
    "  \"default_codec\": {\n"
    "    \"codec\": \"h265\",\n"
    "    \"container\": \"mov\",\n"
    "    \"list\": [\n"
    "      1,\n"
    "      -2,\n"
    "      100.0,\n"
    "      0.1,\n"
    "      [],\n"
    "      {\n"
    "        \"a\": null,\n"
    "        \"b\": \"\\u001f\"\n"
    "      }\n"
    "    ]\n"
    "  },\n"
    "  \"manifest_url\": \"https://example.test/m.json\",\n"
    "  \"releases_url\": \"\",\n"
    "  \"site_url\": \"https://example.test\",\n"
    "  \"models_prompt_done\": true,\n"
    "  \"preview_duration\": \"inout\",\n"
    "  \"language\": \"ja\",\n"
    "  \"share_usage_data\": false\n"
    "}";

TEST(PrefsFile, DefaultsAreLaidOutExactly) {
    EXPECT_EQ(prefs_file_text(default_prefs()), kDefaultFile);
    EXPECT_EQ(serialize_prefs(default_prefs()),
              "{\"show_edit_choice\":true,\"favourite_presets\":[],\"update_snooze_until\":null,"
              "\"default_preview_mode\":\"single\",\"default_zoom\":\"fit\",\"show_help_prompts\":true,"
              "\"models_dir\":null,\"export_dir\":null,\"execution_provider\":\"auto\",\"tile_size\":0,"
              "\"default_codec\":{},\"manifest_url\":\"https://storage.qorvin.co/models/manifest.json\","
              "\"releases_url\":\"https://storage.qorvin.co/desktop/releases.json\","
              "\"site_url\":\"https://qorvin.co\",\"models_prompt_done\":false,\"preview_duration\":\"2s\","
              "\"language\":\"system\",\"share_usage_data\":true}");
}

TEST(PrefsFile, RoundTripsByteExactly) {
    for (const auto text : {kDefaultFile, kFullFile}) {
        auto prefs = deserialize_prefs(text);
        ASSERT_TRUE(prefs) << prefs.error().message;
        EXPECT_EQ(prefs_file_text(*prefs), text);
    }
    auto full = deserialize_prefs(kFullFile);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->models_dir, std::optional<std::string>(""));  // empty text, not none
    // Two layers of escapes are undone here. Four backslashes in the source literal are two in the
    // file and one in the value, and the file's \n escape becomes a real line break.
    EXPECT_EQ(full->export_dir, std::optional<std::string>("/home/ana/Vidéos\\out\n"));
    // 18446744073709551615 is the largest unsigned 64-bit number; one more is among the faults
    // tested further down.
    EXPECT_EQ(full->tile_size, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(full->favourite_presets, (std::vector<std::string>{"film", "anime \"hq\""}));
}

TEST(PrefsFile, SaveThenLoadGivesTheSameRecord) {
    TempDir temp;
    // Neither a nor b exists yet, so the save has to create both.
    const fs::path dir = temp / "a" / "b";
    auto prefs = *deserialize_prefs(kFullFile);
    ASSERT_TRUE(save_prefs(dir, prefs));
    EXPECT_EQ(test::read_text(dir / "prefs.json"), kFullFile);
    EXPECT_EQ(load_prefs(dir), prefs);
    // Folders made here are private to the user; no temporary file is left behind.
    struct stat st{};
    ASSERT_EQ(::stat((temp / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // This counts the entries of the folder; prefs.json is the one expected.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(PrefsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    TempDir temp;
    const fs::path dir = temp / "never";
    EXPECT_EQ(load_prefs(dir), default_prefs());
    EXPECT_FALSE(fs::exists(dir));
    fs::create_directories(dir / "prefs.json");  // a folder in the file's place
    EXPECT_EQ(load_prefs(dir), default_prefs());
}

// Reading the settings never fails: a FIFO must not hang, a link to an endless device must not
// exhaust memory, and an oversized or deeply nested file gives the defaults too.
TEST(PrefsFile, SpecialOrHugeFilesGiveDefaults) {
    TempDir temp;
    // Each entry pairs a folder name with a function that puts the troublesome file in place. The
    // oversized one is a valid record followed by 2 << 20 = 2097152 spaces, so its size alone
    // makes it unusable, and a language of "de" in the result would show that it had been read.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> plants{
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"oversized", [](const fs::path& p) { test::write_text(p, "{\"language\": \"de\"}" + std::string(2 << 20, ' ')); }},
        {"nested", [](const fs::path& p) { test::write_text(p, std::string(100000, '[') + std::string(100000, ']')); }},
    };
    for (const auto& [name, plant] : plants) {
        SCOPED_TRACE(name);
        // A separate folder for each case means that the file set aside takes the first name,
        // prefs.corrupt.json, every time.
        const fs::path dir = temp / name;
        fs::create_directories(dir);
        plant(dir / "prefs.json");
        EXPECT_EQ(load_prefs(dir), default_prefs());
        // symlink_status looks at the entry itself and does not follow it, so for the /dev/zero
        // case these two lines show that the link was renamed, whatever its target is.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "prefs.json")));
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "prefs.corrupt.json")));
    }
}

TEST(PrefsFile, SaveFailureIsTheOsErrorAndKeepsTheOldFile) {
    TempDir temp;
    // A regular file in the place of a parent folder makes the creation of "sub" fail.
    test::write_text(temp / "blocker", "x");
    auto blocked = save_prefs(temp / "blocker" / "sub", default_prefs());
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message.find("os error"), std::string::npos) << blocked.error().message;
    EXPECT_TRUE(blocked.error().causes.empty());

    ASSERT_TRUE(save_prefs(temp.path(), default_prefs()));
    // Without write permission on the folder no entry can be created or renamed in it, so the save
    // has to fail and leave the old text in place.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0500), 0);
    auto prefs = default_prefs();
    prefs.language = "de";
    // The result is stored and checked only after the folder is writable again. A failing ASSERT
    // returns at once, and a folder left at mode 0500 would keep its contents from being deleted.
    auto denied = save_prefs(temp.path(), prefs);
    ::chmod(temp.path().c_str(), 0700);
    if (::geteuid() != 0) {  // root writes anyway
        ASSERT_FALSE(denied);
        EXPECT_EQ(test::read_text(temp / "prefs.json"), kDefaultFile);
    }
}

TEST(PrefsFile, PartialFilesTakeDefaultsForAbsentKeys) {
    struct Case {
        std::string_view text;
        std::string language;
        std::optional<std::string> models_dir;
    };
    // White space around the record is allowed. An unknown key may even appear twice, as
    // future_key does, whereas a repeated known key is a fault.
    const Case cases[] = {
        {"{}", "system", std::nullopt},
        {" \t\r\n{\"language\": \"de\"}\n ", "de", std::nullopt},
        {R"({"models_dir": null})", "system", std::nullopt},
        {R"({"models_dir": ""})", "system", ""},
        {R"({"future_key": {"deep": [1, 2, {"x": null}]}, "future_key": 3, "language": "ko"})", "ko", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto prefs = deserialize_prefs(c.text);
        ASSERT_TRUE(prefs) << prefs.error().message;
        auto expected = default_prefs();
        expected.language = c.language;
        expected.models_dir = c.models_dir;
        EXPECT_EQ(*prefs, expected);
    }
}

TEST(PrefsFile, AnyFaultGivesEveryDefault) {
    // Each file also sets language, so a partly kept record would show.
    const std::string_view cases[] = {
        "\xEF\xBB\xBF{\"language\": \"de\"}",
        R"({"language": "de", "language": "ja"})",
        R"({"language": "de"} x)",
        R"({"language": "de"}{})",
        R"({"language": "de", "tile_size": -1})",
        R"({"language": "de", "tile_size": 288.5})",
        R"({"language": "de", "tile_size": 2.88e2})",
        R"({"language": "de", "tile_size": "288"})",
        R"({"language": "de", "tile_size": 18446744073709551616})",
        R"({"language": null})",
        R"({"language": "de", "show_help_prompts": 1})",
        R"({"language": "de", "favourite_presets": ["a", 1]})",
        R"({"language": "de", "favourite_presets": "a"})",
        R"({"language": "de", "update_snooze_until": 5})",
        R"({"language": "de", "future": [1,]})",
        R"(["x"])",
        R"({"language": "de")",
        R"("language")",
        "",
        "null",
        "[true, [], null, \"single\", \"fit\", true, null, null, \"auto\", 0, {}, \"\", \"\", \"\", false, "
        "\"2s\", \"de\", true, 1]",
        "{\"language\": \"de\", \"export_dir\": \"\xFF\"}",
        "{\"language\": \"de\", 'a': 1}",
    };
    TempDir temp;
    // Counts the files set aside so far, from which the next expected name follows.
    int kept = 0;
    for (const auto text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(deserialize_prefs(text));
        test::write_text(temp / "prefs.json", text);
        EXPECT_EQ(load_prefs(temp.path()), default_prefs());
        // Kept whole under a free name, out of the way of the next save.
        ++kept;
        // The rows share one folder and earlier copies stay there, so the names move on:
        // prefs.corrupt.json, then prefs.corrupt-2.json, then prefs.corrupt-3.json. There is no
        // number 1.
        const std::string aside = kept == 1 ? "prefs.corrupt.json" : "prefs.corrupt-" + std::to_string(kept) + ".json";
        EXPECT_FALSE(fs::exists(temp / "prefs.json"));
        EXPECT_EQ(test::read_text(temp / aside), text);
    }
}

// A prefs.json that cannot be used is reported in one line and kept: the save that follows (the
// defaults with the user's next change) never writes over it, and neither does a later one.
TEST(PrefsFile, AnUnusableFileIsKeptAsideBeforeTheNextSave) {
    TempDir temp;
    const fs::path file = temp / "prefs.json";
    test::write_text(file, "{\"language\": \"de\",");
    // googletest allows one capture of standard error at a time, so each one is ended by
    // GetCapturedStderr before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_prefs(temp.path()), default_prefs());
    std::string log = testing::internal::GetCapturedStderr();
    // The parser's own message stands between the parentheses and is not fixed here; the start,
    // the end and the single line break are.
    EXPECT_TRUE(log.starts_with("qrv: warning: prefs.json is not valid (")) << log;
    EXPECT_TRUE(log.ends_with("; kept as prefs.corrupt.json\n")) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    testing::internal::CaptureStderr();
    auto prefs = load_prefs(temp.path());  // the defaults again, silently: the file is out of the way
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    prefs.language = "ja";
    // The damaged file has already been renamed, so this save creates a new prefs.json and the
    // copy keeps its text.
    ASSERT_TRUE(save_prefs(temp.path(), prefs));
    EXPECT_EQ(load_prefs(temp.path()).language, "ja");
    EXPECT_EQ(test::read_text(temp / "prefs.corrupt.json"), "{\"language\": \"de\",");

    // A second damaged file takes the next free name; the first copy stays as it was.
    fs::remove(file);
    // The prefs.json saved above had to be removed first, because a link cannot be created under a
    // name in use. A device is refused for its kind rather than its content, which gives the other
    // wording of the warning.
    fs::create_symlink("/dev/zero", file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_prefs(temp.path()), default_prefs());
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "qrv: warning: prefs.json cannot be read (" + file.string() +
                       ": not a regular file); kept as prefs.corrupt-2.json\n");
    // The link itself is renamed; its endless target is not copied.
    EXPECT_TRUE(fs::is_symlink(temp / "prefs.corrupt-2.json"));
    EXPECT_EQ(test::read_text(temp / "prefs.corrupt.json"), "{\"language\": \"de\",");
    ASSERT_TRUE(save_prefs(temp.path(), prefs));
    EXPECT_EQ(load_prefs(temp.path()).language, "ja");
}

TEST(PrefsFile, ArrayFormIsReadByPosition) {
    // Ten elements fill positions 0 to 9, ending with tile_size at 352. The null at position 6
    // leaves models_dir at none, which is already its default, and the eight fields after
    // tile_size keep theirs.
    auto prefs = deserialize_prefs(R"([false, ["p"], "2026-02-01", "sbs", "400", false, null, "/x", "cpu", 352])");
    ASSERT_TRUE(prefs) << prefs.error().message;
    auto expected = default_prefs();
    expected.show_edit_choice = false;
    expected.favourite_presets = {"p"};
    expected.update_snooze_until = "2026-02-01";
    expected.default_preview_mode = "sbs";
    expected.default_zoom = "400";
    expected.show_help_prompts = false;
    expected.export_dir = "/x";
    expected.execution_provider = "cpu";
    expected.tile_size = 352;
    EXPECT_EQ(*prefs, expected);
    // Eighteen elements are the full length, with language at position 16; the 19-element array
    // among the faults above is refused.
    auto eighteen = deserialize_prefs(
        R"([true, [], null, "single", "fit", true, null, null, "auto", 0, {}, "", "", "", false, "2s", "es", true])");
    ASSERT_TRUE(eighteen) << eighteen.error().message;
    EXPECT_EQ(eighteen->language, "es");
}

TEST(PrefsFile, DefaultCodecIsKeptAsGivenWithSortedMembers) {
    struct Case {
        std::string_view codec;     // as written in the file
        std::string_view compact;   // as it comes back
    };
    // Numbers keep their value but not always their spelling: 1e2 comes back as 100.0.
    // 18446744073709551616 does not fit in 64 bits and turns into the floating point number
    // 1.8446744073709552e+19. Of two members with the same name the later one stays, so b is 3. An
    // explicit null stays null and does not become the default {}.
    const Case cases[] = {
        {"null", "null"},
        {R"({"container": "mov", "codec": "h265"})", R"({"codec":"h265","container":"mov"})"},
        {R"({"b": 1, "a": 2, "b": 3})", R"({"a":2,"b":3})"},
        {"[1e2, -0.5, 3, -4, 18446744073709551615, 18446744073709551616]",
         "[100.0,-0.5,3,-4,18446744073709551615,1.8446744073709552e+19]"},
        {R"("text")", R"("text")"},
        {"true", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        auto prefs = deserialize_prefs("{\"default_codec\": " + std::string(c.codec) + "}");
        ASSERT_TRUE(prefs) << prefs.error().message;
        EXPECT_EQ(to_compact_json(prefs->default_codec), c.compact);
        // The comma at the end shows that the value stops where expected; it is there because
        // default_codec is not the last field.
        EXPECT_NE(serialize_prefs(*prefs).find("\"default_codec\":" + std::string(c.compact) + ","),
                  std::string::npos);
    }
}

TEST(PrefsFile, NestingIsBoundedAt128Levels) {
    // The record's own object is level 1: 126 arrays inside default_codec reach level 127.
    auto nested = [](int arrays) {
        return "{\"default_codec\": " + std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + "}";
    };
    EXPECT_TRUE(deserialize_prefs(nested(126)));
    // With 127 arrays the innermost one is at level 128, which is already refused, so the deepest
    // level accepted is 127.
    EXPECT_FALSE(deserialize_prefs(nested(127)));
}

TEST(PrefsFieldIndex, MapsKeysExactly) {
    // The index is the field's position in the file, counted from 0. Case matters, so "Language"
    // has no index although "language" has 16.
    EXPECT_EQ(prefs_field_index("show_edit_choice"), 0u);
    EXPECT_EQ(prefs_field_index("tile_size"), 9u);
    EXPECT_EQ(prefs_field_index("share_usage_data"), 17u);
    EXPECT_EQ(prefs_field_index("Language"), std::nullopt);
    EXPECT_EQ(prefs_field_index(""), std::nullopt);
    EXPECT_EQ(prefs_field_index_value("language"), 16u);
}

TEST(AppDataDir, FollowsTheEnvironment) {
    {
        // The override is used as it stands: a relative path is not made absolute, the folder need
        // not exist, and an empty value gives an empty path instead of falling back. The braces
        // end one setting before the next begins.
        ScopedEnv data("QRV_APP_DATA", "relative/not-there");
        EXPECT_EQ(app_data_dir(), fs::path("relative/not-there"));
    }
    {
        ScopedEnv data("QRV_APP_DATA", "");
        EXPECT_EQ(app_data_dir(), fs::path(""));
    }
    // From here on the override is unset, so the folder comes from XDG_DATA_HOME or HOME, with the
    // program's own subfolder added.
    ScopedEnv data("QRV_APP_DATA", nullptr);
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
        EXPECT_EQ(app_data_dir(), fs::path("/xdg/data/co.qorvin.qrv"));
    }
    ScopedEnv home("HOME", "/home/ana");
    // Unset, empty and relative values of XDG_DATA_HOME are all passed over in favour of
    // .local/share under HOME.
    for (const char* xdg_value : {static_cast<const char*>(nullptr), "", "relative"}) {
        ScopedEnv xdg("XDG_DATA_HOME", xdg_value);
        EXPECT_EQ(app_data_dir(), fs::path("/home/ana/.local/share/co.qorvin.qrv"));
    }
}

TEST(AppDataDir, EmptyOverrideResolvesAgainstTheWorkingFolder) {
    TempDir temp;
    // The working folder belongs to the whole process. It is remembered here and put back before
    // the end, so that later tests do not run inside a temporary folder.
    const auto old = fs::current_path();
    fs::current_path(temp.path());
    ScopedEnv data("QRV_APP_DATA", "");
    auto prefs = default_prefs();
    prefs.language = "zh";
    // With an empty folder path the file name stands alone, so prefs.json lands in the working
    // folder, which is the temporary one at this point.
    ASSERT_TRUE(save_prefs(app_data_dir(), prefs));
    EXPECT_EQ(load_prefs(app_data_dir()).language, "zh");
    fs::current_path(old);
    EXPECT_TRUE(fs::exists(temp / "prefs.json"));
}

}  // namespace
}  // namespace qrv::settings
