/*
 * Answers requests for the page's own URI scheme from the embedded asset table.
 * register_app_protocol copies the host and the policy into a ProtocolState that stays with the
 * scheme's registration, and on_request gets it back with each request. A request goes from
 * address to host check, to table record, to decompressed bytes, to a response with its headers.
 * An address that does not parse, another host or a damaged asset ends in finish_not_found
 * instead.
 */
#include "desktop/app_protocol.h"

#include <webkit2/webkit2.h>

#include "base/log.h"
#include "desktop/asset_table.h"

namespace qrv::desktop {
namespace {

struct ProtocolState {
    std::string host;
    std::string policy;
};

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    const auto* state = static_cast<const ProtocolState*>(data);
    try {
        GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
        const bool right_host = uri && g_uri_get_host(uri) && state->host == g_uri_get_host(uri);
        // Copied into a string because the pointer from g_uri_get_path belongs to the GUri, which
        // is released on the next line.
        const std::string path = uri ? g_uri_get_path(uri) : "";
        if (uri) g_uri_unref(uri);
        const AssetRecord* record = right_host ? resolve_asset_path(path) : nullptr;
        if (!record) return finish_not_found(request);
        auto bytes = asset_bytes(*record);
        if (!bytes) {
            log::error(std::string("asset ") + record->key + ": " + bytes.error().message);
            return finish_not_found(request);
        }
        // Read before the move below, which leaves the source string without its bytes.
        const std::size_t size = bytes->size();
        // The bytes move to a heap string that the GBytes deletes with its last reference, so the
        // stream can still read them after this function has returned.
        auto* owned = new std::string(std::move(*bytes));
        GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), size,
                                                    [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
        g_bytes_unref(gbytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        g_object_unref(stream);
        std::string type(content_type_for(record->key));
        // "text/html" becomes "text/html; charset=utf-8", while "image/svg+xml" and
        // "application/json" go out unchanged.
        if (type.starts_with("text/")) type += "; charset=utf-8";
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", state->policy.c_str());
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        // With nosniff the web view keeps to the declared type, so a wrong answer of
        // content_type_for is not corrected by looking at the content.
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    } catch (...) {
        // The caller is C code and the function is noexcept, so exceptions such as a failed
        // allocation have to end here.
        log::error("app protocol: request failed");
        finish_not_found(request);
    }
}

}  // namespace

void register_app_protocol(WebKitWebContext* context, const std::string& scheme, const std::string& host,
                           const std::string& policy) {
    // Owned by the registration: the destroy callback below deletes it, so it must not be freed
    // elsewhere.
    auto* state = new ProtocolState{host, policy};
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, state,
                                           [](gpointer p) { delete static_cast<ProtocolState*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qrv::desktop
