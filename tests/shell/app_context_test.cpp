/*
 * Pins the window settings, the identity strings, the page address and the exact content security
 * policy text, all taken from a freshly generated context.
 */
#include "shell/app_context.h"

#include <gtest/gtest.h>

namespace qrv::shell {
namespace {

TEST(AppContext, WindowAndIdentity) {
    const AppContext context = generate_context();
    EXPECT_EQ(context.product_name, "Qorvin");
    EXPECT_EQ(context.version, "0.2.0");
    EXPECT_EQ(context.identifier, "co.qorvin.qrv");
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.title, "Qorvin");
    EXPECT_EQ(context.window.width, 1366);
    EXPECT_EQ(context.window.height, 767);
    EXPECT_EQ(context.window.min_width, 1180);
    EXPECT_EQ(context.window.min_height, 700);
    EXPECT_EQ(page_url(context), "qrv://app/index.html");
}

TEST(AppContext, SecurityPolicyIsOneLineInDirectiveOrder) {
    // The address passed in appears in media-src alone; connect-src stays 'self'. The adjacent
    // literals join into one string, so each piece carries its own trailing space.
    EXPECT_EQ(content_security_policy(generate_context(), "http://127.0.0.1:4321"),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
              "img-src 'self' blob: data: https://storage.qorvin.co; media-src 'self' blob: http://127.0.0.1:4321; "
              "connect-src 'self'");
}

}  // namespace
}  // namespace qrv::shell
