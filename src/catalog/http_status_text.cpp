/*
 * Builds the one-line error text for a failed HTTP request from its status and URL, adding a
 * reason phrase when the private table has one.
 */
#include "catalog/http_status_text.h"

namespace qrv::catalog {
namespace {

std::string_view reason_phrase(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        // An empty view, not an error, marks a status without a phrase.
        default: return {};
    }
}

}  // namespace

std::string http_status_error_text(long status, std::string_view url) {
    std::string code = std::to_string(status);
    // An unlisted status such as 418 stays a bare number, "(418)", with no stray space.
    if (const auto reason = reason_phrase(status); !reason.empty()) code += " " + std::string(reason);
    // Only the 500 boundary is tested, so the caller must already have established that the status
    // is an error.
    const char* kind = status >= 500 ? "server error" : "client error";
    return "HTTP status " + std::string(kind) + " (" + code + ") for url (" + std::string(url) + ")";
}

}  // namespace qrv::catalog
