#pragma once
// The desktop program's built-in configuration: identity, the window "main", the page and its
// content security policy. Compiled in; nothing is read from a file. Pure and thread-safe.

#include <string>
#include <string_view>

namespace qrv::shell {

struct WindowSpec {
    std::string label = "main";
    std::string title = "Qorvin";
    std::string page = "index.html";
    int width = 1366, height = 767;          // logical pixels
    int min_width = 1180, min_height = 700;
};

struct AppContext {
    std::string product_name = "Qorvin";
    std::string version;                    // "0.2.0"
    std::string identifier = "co.qorvin.qrv";
    std::string short_name = "qrv";
    WindowSpec window;
    std::string app_scheme = "qrv";         // the page's own protocol: qrv://app/index.html
    std::string app_host = "app";
    std::string model_storage_origin = "https://storage.qorvin.co";  // catalogue cover pictures
};

// The context of this build.
[[nodiscard]] AppContext generate_context();

// "qrv://app/" + page
[[nodiscard]] std::string page_url(const AppContext& context);

// The policy sent with every page: default-src, style-src, script-src, img-src, media-src,
// connect-src in this order. `media_origin` is the loopback media server ("http://127.0.0.1:PORT").
[[nodiscard]] std::string content_security_policy(const AppContext& context, std::string_view media_origin);

}  // namespace qrv::shell
