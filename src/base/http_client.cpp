/*
 * Sends blocking HTTP requests through one reusable libcurl handle and follows redirects in its
 * own loop. Each hop passes the URL check, resets the handle, sets its options again and runs one
 * transfer, during which libcurl calls back for header lines, body chunks and progress. Those
 * callbacks share a per-hop state with the loop, which reads it afterwards to tell cancellation, a
 * stop by the caller and a network failure apart. Cookies, when kept, live in a share object
 * beside the handle and so last from hop to hop and request to request.
 */
#include "base/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace qrv::http {
namespace {

// libcurl's global setup has to be done before handles are used and may not be safe to run from
// several threads at once; call_once makes late callers wait until it is done.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct ParsedUrl {
    std::string scheme;
    std::string host;
};

// Uses libcurl's own URL parser, so the host that is checked is read the same way as the host that
// is connected to. Scheme and host are lower-cased for plain comparison, and the port is not part
// of the host.
Result<ParsedUrl> parse_url(std::string_view url) {
    CURLU* handle = curl_url();
    if (!handle) return make_error(ErrorCode::Other, "out of memory");
    const std::string text(url);
    ParsedUrl parsed;
    // No flags are passed, so no scheme is guessed: "example.com/x" fails here and ends as an
    // invalid URL.
    const CURLUcode rc = curl_url_set(handle, CURLUPART_URL, text.c_str(), 0);
    if (rc == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) parsed.scheme = lower(scheme);
        if (curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) parsed.host = lower(host);
        // The parts are allocated by libcurl and already copied. A part that was not found is
        // still null, which curl_free accepts.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(handle);
    if (rc != CURLUE_OK || parsed.host.empty()) return make_error(ErrorCode::Invalid, "invalid URL");
    return parsed;
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 in dotted decimal
    if (host.rfind("127.", 0) != 0) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return dots == 3;
}

// Builds texts such as "error sending request: dns error: Could not resolve host: example.com".
// The detail is left out when libcurl wrote none into the error buffer.
std::string describe_curl_error(CURLcode code, const char* detail) {
    std::string reason;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: reason = "dns error"; break;
        case CURLE_COULDNT_CONNECT: reason = "connection refused"; break;
        case CURLE_OPERATION_TIMEDOUT: reason = "operation timed out"; break;
        default: reason = curl_easy_strerror(code); break;
    }
    if (detail && *detail) reason += std::string(": ") + detail;
    return "error sending request: " + reason;
}

}  // namespace

std::string Response::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        // Stored names were lower-cased by on_header, so only the name asked for needs converting.
        // An absent header and one with an empty value look the same to the caller.
        if (key == wanted) return value;
    }
    return {};
}

Status check_url_allowed(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return parsed.error();
    if (parsed->scheme == "https") return {};
    if (parsed->scheme == "http" && is_loopback_host(parsed->host)) return {};
    return make_error(ErrorCode::Invalid, "refused non-https URL");
}

struct Client::Impl {
    CURL* curl = nullptr;
    CURLSH* cookies = nullptr;  // kept here, not in the handle: they outlive curl_easy_reset
    // The handle must go first: libcurl refuses to clean up a share that a handle is still using.
    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
        if (cookies) curl_share_cleanup(cookies);
    }
};

Client::Client(bool keep_cookies) : impl_(std::make_unique<Impl>()) {
    global_init_once();
    impl_->curl = curl_easy_init();
    QRV_CHECK(impl_->curl != nullptr);
    if (keep_cookies) {
        impl_->cookies = curl_share_init();
        QRV_CHECK(impl_->cookies != nullptr);
        // Only cookies are shared. No lock callbacks are set, so the share relies on the client
        // being used by one thread at a time.
        QRV_CHECK(curl_share_setopt(impl_->cookies, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) == CURLSHE_OK);
    }
}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Response> Client::send(const Request& request) {
    std::string body;
    // Collects the chunks and never asks to stop. The body is attached only on success, so a
    // transfer that breaks off yields an error and not a partial body.
    auto response = send_streaming(request, [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    });
    if (response) response->body = std::move(body);
    return response;
}

namespace {
// What one hop's callbacks and the loop tell each other; a fresh one is made for every hop. The
// handler pointers `on_data` and `on_progress` must not be null because on_body dereferences them
// unchecked, whereas `cancel` may be null.
struct TransferState {
    const DataHandler* on_data;
    const ProgressHandler* on_progress;
    const CancelFlag* cancel;
    Headers headers;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    bool stopped = false;
    bool cancelled = false;
    CURL* curl = nullptr;
    const StatusHandler* on_status = nullptr;
    bool may_follow = false;     // this hop's redirect would be followed
    bool status_known = false;
    bool discard_body = false;   // the body of a redirect that is followed never reaches the caller
};

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Returning anything other than the chunk's size makes libcurl abort with a write error. The flags
// set before returning 0 let send_streaming report the real cause.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t n = size * count;
    if (state->cancel && state->cancel->is_cancelled()) {
        state->cancelled = true;
        return 0;
    }
    // Decided once, at the first chunk, when the headers are complete. With `max_redirects` 0 a
    // 302 is not followed, so its status and body do reach the caller.
    if (!state->status_known) {
        state->status_known = true;
        long status = 0;
        curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
        // libcurl fills CURLINFO_REDIRECT_URL only after the transfer; the header is known now.
        bool has_location = false;
        for (const auto& header : state->headers) has_location = has_location || header.first == "location";
        state->discard_body = state->may_follow && is_redirect_status(status) && has_location;
        if (!state->discard_body && state->on_status && *state->on_status) (*state->on_status)(status);
    }
    if (state->discard_body) return n;
    if (!(*state->on_data)(std::string_view(data, n))) {
        state->stopped = true;
        return 0;
    }
    // Counted only after the handler took the chunk, so progress never includes refused bytes.
    state->received += n;
    if (*state->on_progress) (*state->on_progress)(state->received, state->total);
    return n;
}

// libcurl hands over one whole header line per call. "Content-Type: text/html" with its line end
// is stored as "content-type" and "text/html"; the blank line that ends the headers has no colon
// and is passed over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) state->headers.clear();  // a new hop or a 100-continue
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name = lower(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        if (name == "content-length") {
            // stoull throws on text that is not a number or is too large. The exception must not
            // travel through libcurl's C code, so the total is left as it was.
            try {
                state->total = std::stoull(std::string(value));
            } catch (...) {
            }
        }
        state->headers.emplace_back(std::move(name), std::string(value));
    }
    return n;
}

// libcurl also calls this while no data is moving, so a stalled connection can be cancelled too. A
// non-zero result aborts the transfer.
int on_xfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<TransferState*>(user);
    if (state->cancel && state->cancel->is_cancelled()) {
        state->cancelled = true;
        return 1;
    }
    return 0;
}
}  // namespace

Result<Response> Client::send_streaming(const Request& request, const DataHandler& on_data,
                                        const ProgressHandler& on_progress, const CancelFlag* cancel,
                                        const StatusHandler& on_status) {
    CURL* curl = impl_->curl;
    // Working copies, since a redirect may change the address, method and body while the caller's
    // request stays as it is.
    std::string url = request.url;
    std::string method = request.method;
    std::string body = request.body;
    for (int hop = 0;; ++hop) {
        // Runs before each connection, so an https server redirecting to plain http on another
        // host ends in the refusal.
        if (auto allowed = check_url_allowed(url); !allowed) return allowed.error();
        if (cancel && cancel->is_cancelled()) return cancelled_error();

        // libcurl 7.88 loses the cookie file list on reset without freeing it: free it first
        // (with the share the cookies themselves stay).
        if (impl_->cookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, nullptr);
        // Clears the previous hop's options, or a GET after a redirected POST would still carry
        // its method and body. Live connections survive the reset and can be reused.
        curl_easy_reset(curl);
        if (impl_->cookies) {
            curl_easy_setopt(curl, CURLOPT_SHARE, impl_->cookies);
            curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // in-memory cookie engine
        }
        TransferState state{&on_data, &on_progress, cancel, {}, 0, std::nullopt, false, false};
        state.curl = curl;
        state.on_status = &on_status;
        // With the default of 10, hops 0 to 9 may be followed and a redirect at hop 10 may not.
        state.may_follow = hop < request.max_redirects;
        char error_buffer[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Left to libcurl, redirects would bypass the check at the top of the loop.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for timeouts, which would disturb other threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
        // Progress calls are off by default; without this on_xfer would never run.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_xfer);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        if (request.timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        if (request.connect_timeout) {
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
        }
        if (method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else {
            if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            else curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
            // HEAD has no body, and a DELETE gets one only if there is something to send. Other
            // methods send even an empty body, with length 0.
            if (method != "HEAD" && (method != "DELETE" || !body.empty())) {
                // libcurl keeps this pointer without copying, so `body` must stay unchanged until
                // the transfer ends. The explicit size lets the data contain zero bytes.
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            }
        }
        curl_slist* header_list = nullptr;
        for (const auto& [name, value] : request.headers) {
            header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
        }
        // A name with nothing after the colon removes that header, so uploads do not pause for a
        // 100-continue reply.
        header_list = curl_slist_append(header_list, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);

        const CURLcode rc = curl_easy_perform(curl);
        // The list is not copied by libcurl either, so it can be freed only once the transfer is
        // over.
        curl_slist_free_all(header_list);
        // The order matters: an abort from a callback also shows up as a libcurl error and would
        // otherwise be reported as Network. A transfer that finished after the flag was set counts
        // as cancelled too.
        if (state.cancelled || (cancel && cancel->is_cancelled())) return cancelled_error();
        if (state.stopped) return make_error(ErrorCode::Cancelled, "transfer stopped");
        if (rc != CURLE_OK) return make_error(ErrorCode::Network, describe_curl_error(rc, error_buffer));

        Response response;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        response.headers = std::move(state.headers);
        response.final_url = url;
        const bool redirect = is_redirect_status(response.status);
        char* location = nullptr;
        // libcurl gives the target as an absolute URL, even for a relative Location header. The
        // string belongs to the handle, so it is copied into `url` before the next reset.
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (!redirect || !location || hop >= request.max_redirects) {
            // Reached at the hop limit: a caller that allowed redirects gets an error, while one
            // that set 0 gets the redirect itself as the response.
            if (redirect && location && request.max_redirects > 0) {
                return make_error(ErrorCode::Network, "error sending request: too many redirects");
            }
            return response;
        }
        url = location;
        // A 303, or a 301 or 302 answering a POST, continues as a GET without a body. 307 and 308
        // repeat the same method and body.
        if (response.status == 303 || ((response.status == 301 || response.status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
        }
    }
}

Result<Response> send(const Request& request) {
    // The client and its connection end with the call, so several requests to one host are cheaper
    // on a kept Client.
    Client client;
    return client.send(request);
}

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Reading bytes as unsigned keeps the table index within 0 to 15. A space (0x20) splits into 2
    // and 0 and becomes "%20", so "a b/c" gives "a%20b%2Fc".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace qrv::http
