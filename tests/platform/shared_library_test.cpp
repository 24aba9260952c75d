/*
 * Opens a real shared library, looks up symbols in it by name and checks how failures are told.
 * The error for a symbol must name it, and the error for a file must carry a fitting code and some
 * text.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace qrv::platform {
namespace {

using GetApiBase = void*();

std::filesystem::path runtime_library() { return test::bin_dir() / "runtime" / "libonnxruntime.so.1"; }

TEST(Library, FindsExportedSymbolsAndReportsMissingOnes) {
    auto library = Library::open(runtime_library());
    ASSERT_TRUE(library) << library.error().message;
    EXPECT_TRUE(library->symbol<GetApiBase>("OrtGetApiBase"));
    auto missing = library->symbol<GetApiBase>("NoSuchSymbolAnywhere");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("NoSuchSymbolAnywhere"), std::string::npos);

    // The handle goes with the move: the new object finds the symbol, and the old one must answer
    // with an error instead of using a handle it gave up.
    Library moved = std::move(*library);
    EXPECT_TRUE(moved.symbol<GetApiBase>("OrtGetApiBase"));
    EXPECT_FALSE(library->symbol<GetApiBase>("OrtGetApiBase"));
}

TEST(Library, RefusesRelativeAndMissingFiles) {
    struct Case { std::filesystem::path path; ErrorCode code; };
    // A bare name would leave the dynamic loader to search its own directories, so only a full
    // path is taken.
    const Case cases[] = {{"libonnxruntime.so.1", ErrorCode::Invalid},
                          {test::bin_dir() / "runtime" / "no-such-library.so", ErrorCode::NotFound}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto library = Library::open(c.path);
        ASSERT_FALSE(library);
        EXPECT_EQ(library.error().code, c.code);
        EXPECT_FALSE(library.error().message.empty());
    }
}

}  // namespace
}  // namespace qrv::platform
