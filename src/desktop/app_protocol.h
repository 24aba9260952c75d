#pragma once
// The page's own protocol "qrv://app/...": answers from the embedded asset table with the
// content type of the file's kind and, on every answer, the content security policy header.
// Registered secure and CORS-enabled (module scripts and import() need both).

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace qrv::desktop {

// Registers the scheme on `context`. `policy` is sent as Content-Security-Policy. Main thread.
void register_app_protocol(WebKitWebContext* context, const std::string& scheme, const std::string& host,
                           const std::string& policy);

}  // namespace qrv::desktop
