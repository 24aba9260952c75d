#pragma once
// One error type for the whole program: a failure is a value that crosses threads and becomes
// JSON for the interface. Accessors mirror std::expected.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qrv {

enum class ErrorCode {
    Other,
    Io,          // a file or folder operation failed
    DiskFull,    // a write failed because the disk is full
    NotFound,    // a file, model or entry that was asked for does not exist
    Parse,       // bytes that should be JSON, a number, a URL ... are not
    Invalid,     // an argument or a setting is out of range
    Process,     // a child process could not start or failed
    Network,     // connection, TLS, time-out
    Http,        // the server answered with an error status
    Cancelled,   // the job's cancel flag was set
    Unsupported, // a request this build or this input cannot serve
    PermissionDenied,  // the system refused access to a file or folder
    ModelMissing,      // a model that is not in the catalogue or not installed
    OutputTooLarge,    // a requested output beyond the supported size
};

// A failure: the outermost message is what users see; causes keep the inner messages, newest
// first, for logs and diagnostics.
struct Error {
    ErrorCode code = ErrorCode::Other;
    std::string message;
    std::vector<std::string> causes;

    // Wraps this error under a new outermost message; the old message becomes the first cause.
    [[nodiscard]] Error context(std::string outer) const& {
        Error e = *this;
        return std::move(e).context(std::move(outer));
    }
    [[nodiscard]] Error context(std::string outer) && {
        causes.insert(causes.begin(), std::move(message));
        message = std::move(outer);
        return std::move(*this);
    }
    // "outer: cause: inner cause" for logs.
    [[nodiscard]] std::string chain() const {
        std::string text = message;
        for (const auto& c : causes) text += ": " + c;
        return text;
    }
};

inline Error make_error(ErrorCode code, std::string message) { return Error{code, std::move(message), {}}; }
inline Error cancelled_error() { return make_error(ErrorCode::Cancelled, "Cancelled"); }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }

    template <typename U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return !failed_; }
    void value() const {}
    const Error& error() const& { return error_; }
    Error&& error() && { return std::move(error_); }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace qrv

// Broken invariants are bugs: log and abort.
#define QRV_CHECK(cond)                                                        \
    do {                                                                       \
        if (!(cond)) ::qrv::check_failed(#cond, __FILE__, __LINE__);           \
    } while (0)

namespace qrv {
[[noreturn]] void check_failed(const char* expr, const char* file, int line) noexcept;
}
