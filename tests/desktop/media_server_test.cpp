#include "desktop/media_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "../support/temp_dir.h"

namespace qrv::desktop {
namespace {
namespace fs = std::filesystem;

struct Fixture {
    test::TempDir dir;
    shell::AssetScope scope{{}};
    std::unique_ptr<MediaServer> server;

    Fixture() {
        fs::create_directories(dir / "media" / "sub");
        fs::create_directories(dir / "private");
        test::write_text(dir / "media" / "clip a.mp4", "0123456789abcdefghij");
        test::write_text(dir / "private" / "secret.mp4", "secret");
        fs::create_symlink(dir / "private" / "secret.mp4", dir / "media" / "link.mp4");
        EXPECT_TRUE(scope.allow_folder(dir / "media").has_value());
        auto started = MediaServer::start(scope);
        EXPECT_TRUE(started.has_value());
        server = std::move(*started);
    }

    httplib::Result get(const std::string& url, httplib::Headers headers = {}) {
        const std::string origin = server->origin();
        httplib::Client client(origin);
        return client.Get(url.substr(origin.size()), headers);
    }
};

TEST(MediaServer, ServesAllowedFilesWithRanges) {
    Fixture f;
    EXPECT_TRUE(f.server->origin().starts_with("http://127.0.0.1:"));
    const std::string url = f.server->url_for(f.dir / "media" / "clip a.mp4");
    EXPECT_NE(url.find("clip%20a.mp4"), std::string::npos);
    auto whole = f.get(url);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789abcdefghij");
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
    auto part = f.get(url, {{"Range", "bytes=5-9"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "56789");
}

TEST(MediaServer, RefusesWhatIsNotAllowed) {
    Fixture f;
    const std::string good = f.server->url_for(f.dir / "media" / "clip a.mp4");
    const std::string token = f.server->base_url().substr(f.server->origin().size() + 1);
    std::string wrong_token = good;
    wrong_token.replace(wrong_token.find(token), token.size(), std::string(token.size(), '0'));
    const std::string cases[] = {
        wrong_token,
        f.server->url_for(f.dir / "private" / "secret.mp4"),
        f.server->url_for(f.dir / "media" / "link.mp4"),      // a link leading out of the scope
        f.server->url_for(f.dir / "media" / "sub"),           // a folder
        f.server->url_for(f.dir / "media" / ".." / "private" / "secret.mp4"),
        f.server->url_for(f.dir / "media" / "missing.mp4"),
        f.server->origin() + "/" + token,
    };
    for (const auto& url : cases) {
        SCOPED_TRACE(url);
        auto res = f.get(url);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
    }
    auto other_host = f.get(good, {{"Host", "localhost"}});
    ASSERT_TRUE(other_host);
    EXPECT_EQ(other_host->status, 404);
}

}  // namespace
}  // namespace qrv::desktop
