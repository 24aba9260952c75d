/*
 * Checks how model files are named on disk, which folder they live in, and which files the program
 * may treat as stale or as its own. The naming tests are tables of cases that only build and
 * compare paths. The last test writes real files into a temporary folder, runs refresh_installed
 * over a list of records made by model_with, and then looks at both the flags and the files, using
 * model_file_path to find the names it expects.
 */
#include "catalog/model_files.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "temp_dir.h"

namespace qrv::catalog {
namespace {
namespace fs = std::filesystem;
using qrv::test::TempDir;
using qrv::test::write_text;

TEST(ModelFilePath, NamesByKeyAndDigestPrefix) {
    struct Case {
        std::string_view key;
        std::string_view sha;
        std::string_view name;
    };
    // The digest enters the name only when its first 12 characters are all hex digits, and then in
    // lower case. "0a1b2c3d4e5.6789" has a dot in twelfth place, so it falls back to 4x.onnx just
    // as the short "abc" does. The key is kept as text: "02" gives 02x, not 2x.
    const Case cases[] = {
        {"2", "0A1B2C3D4E5F6789", "2x-0a1b2c3d4e5f.onnx"},
        {"2", "0a1b2c3d4e5f", "2x-0a1b2c3d4e5f.onnx"},
        {"4", "abc", "4x.onnx"},
        {"4", "0a1b2c3d4e5.6789", "4x.onnx"},
        {"4", "0a1b2c/d4e5f6789", "4x.onnx"},
        {"4", "0a1b2c3d4e5\xC3\xA9", "4x.onnx"},
        {"4", "", "4x.onnx"},
        {"02", "ABCDEF012345", "02x-abcdef012345.onnx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model_file_path("/m", "anime", c.key, c.sha), fs::path("/m/anime") / c.name);
    }
    // The token goes after the whole final name, so different tokens give different part files
    // beside the same target.
    EXPECT_EQ(part_file_path("/m/a/2x-0a1b2c3d4e5f.onnx", "0123456789abcdef"),
              fs::path("/m/a/2x-0a1b2c3d4e5f.onnx.0123456789abcdef.part"));
    EXPECT_EQ(model_lock_path("/m/a"), fs::path("/m/a/.download.lock"));
}

TEST(ModelsFolder, SettingOrDataFolder) {
    settings::Prefs prefs;
    EXPECT_EQ(models_folder("/data", prefs), fs::path("/data/models"));
    prefs.models_dir = "";  // empty means not set: never the working folder
    EXPECT_EQ(models_folder("/data", prefs), fs::path("/data/models"));
    // A set folder is used as it stands, with no "models" added below it.
    prefs.models_dir = "/mnt/M";
    EXPECT_EQ(models_folder("/data", prefs), fs::path("/mnt/M"));
    CatalogModel model;
    model.id = "anime";
    EXPECT_EQ(model_folder("/mnt/M", model), fs::path("/mnt/M/anime"));
}

TEST(IsStaleModelFile, SiblingsOfTheSameKeyOnly) {
    const fs::path fresh = "/m/a/2x-aaaaaaaaaaaa.onnx";
    struct Case {
        std::string_view name;
        bool stale;
    };
    // The whole key before the x must match: 20x starts with the same digit but belongs to another
    // scale. Part files and the fresh file itself are not stale either.
    const Case cases[] = {
        {"2x.onnx", true},           {"2x-bbbbbbbbbbbb.onnx", true},     {"2x-aaaaaaaaaaaa.onnx", false},
        {"2x-bbbbbbbbbbbb.onnx.part", false}, {"4x.onnx", false},        {"20x-cccccccccccc.onnx", false},
        {"2x-notes.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_stale_model_file(fs::path("/m/a") / c.name, fresh, "2"), c.stale);
    }
}

TEST(IsOwnModelFileName, OnlyNamesThisProgramWrites) {
    struct Case {
        std::string_view name;
        bool own;
    };
    // Accepted names have a numeric key and either no digest or exactly 12 lower-case hex digits.
    // A part name may carry a token of exactly 16 such digits, and it must follow a valid model
    // name, so notes.0123456789abcdef.part is refused.
    const Case cases[] = {
        {"2x.onnx", true},       {"02x-0a1b2c3d4e5f.onnx", true}, {"2x-0a1b2c3d4e5f.onnx.part", true},
        {"2x.onnx.part", true},  {"x.onnx", false},               {"2x-0A1B2C3D4E5F.onnx", false},
        {"2x-abc.onnx", false},  {"notes.txt", false},            {"2x.onnx.bak", false},
        {"..", false},           {"2y.onnx", false},              {"2x-0a1b2c3d4e5f0.onnx", false},
        {"2x-0a1b2c3d4e5f.onnx.0123456789abcdef.part", true},   {".download.lock", true},
        {"2x-0a1b2c3d4e5f.onnx.0123456789ABCDEF.part", false},  {"2x-0a1b2c3d4e5f.onnx.0123.part", false},
        {"notes.0123456789abcdef.part", false},                 {"2x.onnx.0123456789abcdef", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_own_model_file_name(c.name), c.own);
    }
}

CatalogModel model_with(const std::string& id, std::map<std::string, std::string> digests) {
    CatalogModel m;
    m.id = id;
    // The size of 1 is filler. The 16-byte file in "adopt" is still expected to pass, so adoption
    // rests on the digest and not on this number.
    for (auto& [key, sha] : digests) m.files[key] = FileRef{"https://h/" + key, sha, 1};
    return m;
}

TEST(RefreshInstalled, AdoptsVerifiedShortNamesAndSetsFlags) {
    TempDir dir;
    const fs::path models = dir.path();
    const std::string good = "good model bytes";
    std::string upper = sha256_hex(good);
    // An upper-case digest shows that the comparison ignores case. The cast to unsigned char is
    // needed because std::toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    write_text(models / "adopt" / "2x.onnx", good);
    write_text(models / "wrong" / "2x.onnx", "other bytes");
    write_text(models / "both" / "2x.onnx", "legacy");
    // These bytes don't match the digest in the name, yet the model is expected to count as
    // installed: a file under the hashed name is enough.
    write_text(model_file_path(models, "both", "2", sha256_hex(good)), "hashed");
    write_text(models / "two" / ("2x-" + sha256_hex("x").substr(0, 12) + ".onnx"), "x");

    std::vector<CatalogModel> list{
        model_with("adopt", {{"2", upper}}),
        model_with("wrong", {{"2", sha256_hex(good)}}),
        model_with("both", {{"2", sha256_hex(good)}}),
        model_with("empty", {}),
        model_with("two", {{"2", sha256_hex("x")}, {"4", sha256_hex("y")}}),
    };
    list[3].installed = true;  // a value from the document is always replaced
    refresh_installed(list, models);

    EXPECT_TRUE(list[0].installed);
    EXPECT_FALSE(fs::exists(models / "adopt" / "2x.onnx"));
    EXPECT_EQ(qrv::test::read_text(model_file_path(models, "adopt", "2", upper)), good);
    EXPECT_FALSE(list[1].installed);
    // A short-named file with the wrong digest is neither adopted nor deleted.
    EXPECT_TRUE(fs::exists(models / "wrong" / "2x.onnx"));
    EXPECT_TRUE(list[2].installed);
    EXPECT_EQ(qrv::test::read_text(models / "both" / "2x.onnx"), "legacy");
    EXPECT_FALSE(list[3].installed);
    // Only the file for key 2 exists, and one missing scale keeps the whole model from counting as
    // installed.
    EXPECT_FALSE(list[4].installed);
}

}  // namespace
}  // namespace qrv::catalog
