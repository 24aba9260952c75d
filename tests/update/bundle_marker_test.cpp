/*
 * Pins how a bundle marker is parsed and how a folder is held against it. The first test feeds
 * marker texts straight to the parser and checks the listed paths or the refusal. The second
 * builds a small bundle in a temporary folder, lets each case change it and asks whether the
 * folder still belongs to the bundle. The last takes the marker found beside the built programs
 * and tries it on a folder made from its list. Most messages are compared word for word, so
 * rewording one in the code under test means changing it here too.
 */
#include "update/bundle_marker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "base/file_io.h"
#include "fixtures.h"
#include "temp_dir.h"

namespace qrv::update {
namespace {
namespace fs = std::filesystem;

TEST(ParseBundleMarker, NamesTheBundleAndPathsInsideIt) {
    // The key "later" is unknown to the parser and holds a number, yet the marker is accepted, so
    // extra keys do not make it invalid.
    auto marker = parse_bundle_marker(R"({"bundle":"Qorvin","files":["qrv","runtime/lib.so"],"later":1})");
    ASSERT_TRUE(marker) << marker.error().message;
    EXPECT_EQ(marker->files, (std::vector<std::string>{"qrv", "runtime/lib.so"}));

    struct Case {
        std::string text;
        std::string error;  // "" : any parse error of the JSON reader
    };
    // The bundle name is compared with its case, so the lower-case spelling is refused. One wrong
    // element spoils the whole list: ["qrv",7] gets the same message as no list at all. Paths must
    // be in plain relative form; runtime/../../x would end up beside the folder, while ./qrv and
    // runtime//lib.so are refused for their spelling although they would lead inside.
    const std::vector<Case> cases = {
        {"{", ""},
        {R"({"bundle":"Qorvin","bundle":"Qorvin","files":[]})", ""},
        {R"(["Qorvin"])", "not a map"},
        {R"({"files":["qrv"]})", "bundle is not \"Qorvin\""},
        {R"({"bundle":"qorvin","files":["qrv"]})", "bundle is not \"Qorvin\""},
        {R"({"bundle":"Qorvin"})", "files is not a list of texts"},
        {R"({"bundle":"Qorvin","files":"qrv"})", "files is not a list of texts"},
        {R"({"bundle":"Qorvin","files":["qrv",7]})", "files is not a list of texts"},
        {R"({"bundle":"Qorvin","files":[""]})", "files holds \"\", which is not a path inside the folder"},
        {R"({"bundle":"Qorvin","files":["/usr/bin/qrv"]})",
         "files holds \"/usr/bin/qrv\", which is not a path inside the folder"},
        {R"({"bundle":"Qorvin","files":[".."]})", "files holds \"..\", which is not a path inside the folder"},
        {R"({"bundle":"Qorvin","files":["runtime/../../x"]})",
         "files holds \"runtime/../../x\", which is not a path inside the folder"},
        {R"({"bundle":"Qorvin","files":["./qrv"]})", "files holds \"./qrv\", which is not a path inside the folder"},
        {R"({"bundle":"Qorvin","files":["runtime//lib.so"]})",
         "files holds \"runtime//lib.so\", which is not a path inside the folder"},
        {R"({"bundle":"Qorvin","files":["runtime/"]})",
         "files holds \"runtime/\", which is not a path inside the folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto refused = parse_bundle_marker(c.text);
        // An accepted text ends the whole test here, because the lines below need a refusal to
        // look at.
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::Parse);
        // For the broken JSON and the repeated key only the code is checked, so the reader's own
        // wording may change freely.
        if (!c.error.empty()) {
            EXPECT_EQ(refused.error().message, c.error);
        }
    }
}

TEST(CheckBundleFolder, TheMarkerMustOwnEverything) {
    // The four entries play different parts: qrv is the program asked for, lib/a.so makes lib a
    // folder on the way without listing lib itself, data is listed as a folder, and gone.txt is
    // absent until one case makes it.
    const std::string marker = R"({"bundle":"Qorvin","files":["qrv","lib/a.so","data","gone.txt"]})";
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> add;  // to a folder holding exactly the bundle
        std::string error;                         // "" : the folder is the bundle's
    };
    const std::vector<Case> cases = {
        {"exactly the bundle, a listed file missing", [](const fs::path&) {}, ""},
        {"a listed folder owns what is in it",
         [](const fs::path& b) { test::write_text(b / "data/deep/any.bin", "x"); }, ""},
        {"a listed name that is a link", [](const fs::path& b) { fs::create_symlink("/etc", b / "gone.txt"); }, ""},
        {"a file beside the bundle", [](const fs::path& b) { test::write_text(b / "notes.txt", "x"); },
         "it holds notes.txt, which its qorvin-bundle.json does not list"},
        {"a file in a folder on the way to a listed one",
         [](const fs::path& b) { test::write_text(b / "lib/b.so", "x"); },
         "it holds lib/b.so, which its qorvin-bundle.json does not list"},
        {"a strange folder is named once",
         [](const fs::path& b) {
             // Nothing on the path to these two files is listed, so the report stops at photos and
             // does not go into it.
             test::write_text(b / "photos/1.jpg", "x");
             test::write_text(b / "photos/2.jpg", "x");
         },
         "it holds photos, which its qorvin-bundle.json does not list"},
        {"a link where a folder on the way should be",
         [](const fs::path& b) {
             // As a real folder lib is passed through on the way to lib/a.so. As a link it counts
             // as a stranger itself, so the check names lib and not the things the link leads to.
             fs::remove_all(b / "lib");
             fs::create_directory_symlink("/usr/lib", b / "lib");
         },
         "it holds lib, which its qorvin-bundle.json does not list"},
        {"many strangers",
         [](const fs::path& b) {
             // Made from e down to a, while the message names them in rising order. Five strangers
             // give three names and 5 - 3 = 2 more.
             for (const char* name : {"e", "d", "c", "b", "a"}) test::write_text(b / name, "x");
         },
         "it holds a, b, c and 2 more, which its qorvin-bundle.json does not list"},
        {"two strangers", [](const fs::path& b) {
             test::write_text(b / "todo.md", "x");
             test::write_text(b / "notes.txt", "x");
         },
         "it holds notes.txt and todo.md, which its qorvin-bundle.json does not list"},
        {"no marker", [](const fs::path& b) { fs::remove(b / kBundleMarkerName); }, "it has no qorvin-bundle.json"},
        {"a marker for other programs",
         [](const fs::path& b) { test::write_text(b / kBundleMarkerName, R"({"bundle":"Qorvin","files":["qrv_cli"]})"); },
         "its qorvin-bundle.json does not list qrv"},
        {"a marker that is a folder",
         [](const fs::path& b) {
             // The marker's name is still there, so this refusal must differ from the one for a
             // folder without a marker.
             fs::remove(b / kBundleMarkerName);
             fs::create_directory(b / kBundleMarkerName);
         },
         "its qorvin-bundle.json cannot be read ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path bundle = dir / "bundle";
        test::write_text(bundle / "qrv", "program");
        test::write_text(bundle / "lib/a.so", "library");
        test::write_text(bundle / "data/models.bin", "data");
        test::write_text(bundle / kBundleMarkerName, marker);
        // The change runs last, so a case can remove or replace the marker and files written just
        // above.
        c.add(bundle);
        auto checked = check_bundle_folder(bundle, "qrv");
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().message;
            continue;
        }
        ASSERT_FALSE(checked);
        // A folder's refusal carries Invalid even when its marker is the trouble, unlike the Parse
        // code that the parser itself gives.
        EXPECT_EQ(checked.error().code, ErrorCode::Invalid);
        // An expected text that ends in an open bracket fixes only the start of the message,
        // because a reason with varying words follows. Calling back() needs a text that is not
        // empty; the empty ones have left through the continue above.
        if (c.error.back() == '(') {
            EXPECT_EQ(checked.error().message.substr(0, c.error.size()), c.error) << checked.error().message;
        } else {
            EXPECT_EQ(checked.error().message, c.error);
        }
    }
}

// A folder holding just what the build's marker lists (links to the build's files) is a bundle for
// both programs; the build folder itself, which holds the tests too, is not.
TEST(CheckBundleFolder, TheBuildsMarkerNamesItsBundle) {
    const fs::path bin = test::bin_dir();
    auto text = read_regular_file(bin / kBundleMarkerName, 1 << 20);
    ASSERT_TRUE(text) << text.error().message;
    auto marker = parse_bundle_marker(*text);
    ASSERT_TRUE(marker) << marker.error().message;

    test::TempDir dir;
    const fs::path bundle = dir / "qorvin";
    for (const auto& file : marker->files) {
        std::error_code ec;
        // symlink_status looks at the entry itself, so a listed link counts as made even if its
        // target is missing. The error code variant keeps a missing file from throwing, and the
        // assertion then names it.
        ASSERT_TRUE(fs::exists(fs::symlink_status(bin / file, ec))) << file << " is listed but the build makes none";
        // create_symlink makes no folders, so a listed path such as runtime/lib.so needs runtime
        // first. For a file at the top this makes the bundle folder itself.
        fs::create_directories((bundle / file).parent_path());
        fs::create_symlink(bin / file, bundle / file);
    }
    fs::copy_file(bin / kBundleMarkerName, bundle / kBundleMarkerName);
    for (const char* program : {"qrv", "qrv_cli"}) {
        auto checked = check_bundle_folder(bundle, program);
        EXPECT_TRUE(checked) << program << ": " << checked.error().message;
    }
    EXPECT_FALSE(check_bundle_folder(bin, "qrv"));
}

}  // namespace
}  // namespace qrv::update
