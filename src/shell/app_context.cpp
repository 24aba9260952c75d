#include "shell/app_context.h"

namespace qrv::shell {

AppContext generate_context() {
    AppContext context;
    context.version = QRV_VERSION;
    return context;
}

std::string page_url(const AppContext& context) {
    return context.app_scheme + "://" + context.app_host + "/" + context.window.page;
}

std::string content_security_policy(const AppContext& context, std::string_view media_origin) {
    // Commands travel over script messages, not fetch: connect-src only needs the page's own
    // protocol (embedded media fetched into blob: URLs).
    std::string policy;
    policy += "default-src 'self'; ";
    policy += "style-src 'self' 'unsafe-inline'; ";
    policy += "script-src 'self'; ";
    policy += "img-src 'self' blob: data: " + context.model_storage_origin + "; ";
    policy += "media-src 'self' blob: " + std::string(media_origin) + "; ";
    policy += "connect-src 'self'";
    return policy;
}

}  // namespace qrv::shell
