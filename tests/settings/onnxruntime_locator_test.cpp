/*
 * Checks the search for the ONNX Runtime shared library and how its result reaches the
 * ORT_DYLIB_PATH variable. The search starts from a base folder and also covers its runtime
 * subfolder and the Frameworks and Resources folders beside it. The setup functions run on top of
 * that search: they keep a value already given, replace one that is not valid UTF-8, and leave the
 * variable unset when nothing is found. Most tests build their own small tree, while the last one
 * searches beside the running test program.
 */
#include "settings/onnxruntime_locator.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"
#include "temp_dir.h"

namespace qrv::settings {
namespace {
namespace fs = std::filesystem;

TEST(FindOnnxRuntime, SearchesTheFoldersInOrder) {
    struct Case {
        std::string_view name;
        std::vector<std::string> files;    // relative to <temp>/app/bin
        std::vector<std::string> folders;  // ditto
        std::optional<std::string> expected;
    };
    // Folder order outranks the form of the name: libonnxruntime.so.1 in the base beats the plain
    // libonnxruntime.so in runtime. Within one folder the plain name wins. A versioned name needs
    // a dot after ".so", so libonnxruntime.so1 does not match. Case is ignored for versioned names
    // alone: LibOnnxRuntime.SO.1 is found, but LIBONNXRUNTIME.SO is not.
    const Case cases[] = {
        {"plain name wins over versioned", {"libonnxruntime.so.1", "libonnxruntime.so"}, {}, "libonnxruntime.so"},
        {"versioned name through the scan", {"libonnxruntime.so.1.30.0"}, {}, "libonnxruntime.so.1.30.0"},
        {"runtime subfolder", {"runtime/libonnxruntime.so.1"}, {}, "runtime/libonnxruntime.so.1"},
        {"base before runtime", {"runtime/libonnxruntime.so", "libonnxruntime.so.1"}, {}, "libonnxruntime.so.1"},
        {"providers only", {"libonnxruntime_providers_shared.so", "libonnxruntime.so1", "onnxruntime.so"}, {},
         std::nullopt},
        {"a folder of that name is passed over", {"runtime/libonnxruntime.so"}, {"libonnxruntime.so", "libonnxruntime.so.1"},
         "runtime/libonnxruntime.so"},
        {"case ignored in the scan", {"../Frameworks/LibOnnxRuntime.SO.1"}, {}, "../Frameworks/LibOnnxRuntime.SO.1"},
        {"plain name compared exactly", {"../Frameworks/LIBONNXRUNTIME.SO"}, {}, std::nullopt},
        {"Frameworks before Resources", {"../Resources/libonnxruntime.so", "../Frameworks/libonnxruntime.so.2"}, {},
         "../Frameworks/libonnxruntime.so.2"},
        {"Resources last", {"../Resources/libonnxruntime.so"}, {}, "../Resources/libonnxruntime.so"},
        {"nothing anywhere", {}, {"runtime"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        const fs::path base = temp / "app" / "bin";
        // The base has to exist even when a row puts nothing in it, because the system resolves
        // app/bin/../Frameworks through app/bin.
        fs::create_directories(base);
        for (const auto& file : c.files) test::write_text(base / file, "elf");
        for (const auto& folder : c.folders) fs::create_directories(base / folder);
        const auto found = find_onnxruntime_library(base);
        if (!c.expected) {
            EXPECT_EQ(found, std::nullopt);
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->lexically_relative(base), fs::path(*c.expected));
            EXPECT_EQ(*found, base / *c.expected);  // joined, not normalised
        }
    }
}

TEST(FindOnnxRuntime, LinksAreFollowed) {
    test::TempDir temp;
    fs::create_directories(temp / "runtime");
    fs::create_symlink("missing.so.9", temp / "libonnxruntime.so");  // dangling: passed over
    test::write_text(temp / "runtime" / "libonnxruntime.so.1.30.0", "elf");
    fs::create_symlink("libonnxruntime.so.1.30.0", temp / "runtime" / "libonnxruntime.so");
    // The path returned is that of the link, not of the versioned file it points to.
    EXPECT_EQ(find_onnxruntime_library(temp.path()), temp / "runtime" / "libonnxruntime.so");
}

TEST(SetupOnnxRuntime, AGivenPathIsKeptUnchecked) {
    test::TempDir temp;
    test::write_text(temp / "libonnxruntime.so", "elf");
    // The empty string counts as given too. A usable library lies in the folder that is passed, so
    // a setup that ignored the given value would show as a changed variable.
    for (const char* value : {"/no/such/libonnxruntime.so", "libonnxruntime.so", ""}) {
        test::ScopedEnv given("ORT_DYLIB_PATH", value);
        setup_onnxruntime_from(temp.path());
        EXPECT_STREQ(std::getenv("ORT_DYLIB_PATH"), value);
    }
}

TEST(SetupOnnxRuntime, NamesTheLibraryFoundWhenNoneWasGiven) {
    test::TempDir temp;
    test::write_text(temp / "runtime" / "libonnxruntime.so.1", "elf");
    const auto expected = (temp / "runtime" / "libonnxruntime.so.1").string();
    // An unset variable and a value that is not valid UTF-8 are treated alike: both are replaced
    // by the path found.
    for (const char* value : {static_cast<const char*>(nullptr), "\xFF\xFE/not-utf8.so"}) {
        test::ScopedEnv given("ORT_DYLIB_PATH", value);
        setup_onnxruntime_from(temp.path());
        ASSERT_NE(std::getenv("ORT_DYLIB_PATH"), nullptr);
        EXPECT_EQ(std::getenv("ORT_DYLIB_PATH"), expected);
    }
    test::ScopedEnv unset("ORT_DYLIB_PATH", nullptr);
    test::TempDir empty;
    setup_onnxruntime_from(empty.path());
    EXPECT_EQ(std::getenv("ORT_DYLIB_PATH"), nullptr);  // nothing found: left unset
}

TEST(SetupOnnxRuntime, SearchesBesideTheProgramOtherwise) {
    // Whether a library lies beside the test program depends on the build, so the expectation
    // comes from the same search and both outcomes are accepted.
    const auto expected = find_onnxruntime_library(platform::executable_dir());
    for (const char* value : {static_cast<const char*>(nullptr), "\xFF\xFE/not-utf8.so"}) {
        test::ScopedEnv given("ORT_DYLIB_PATH", value);
        setup_onnxruntime();
        const char* now = std::getenv("ORT_DYLIB_PATH");
        if (expected) {
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(fs::path(now), *expected);
        } else if (value == nullptr) {
            // With no library found, a variable that was unset has to stay unset.
            EXPECT_EQ(now, nullptr);
        }
    }
}

}  // namespace
}  // namespace qrv::settings
