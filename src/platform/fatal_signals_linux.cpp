#include "platform/fatal_signals.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qrv::platform {
namespace {

constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxFrames = 64;

// Leaked on purpose: the handler may run until the very end of the process.
FatalSignalFile* g_file = nullptr;
std::atomic<bool> g_installed{false};
struct sigaction g_previous[65];
alignas(16) char g_alt_stack[64 * 1024];

void write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_str(int fd, const char* text) noexcept { write_all(fd, text, std::strlen(text)); }

void write_i64(int fd, long long value) noexcept {
    char buf[24];
    int pos = sizeof buf;
    bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        buf[--pos] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && pos > 1);
    if (negative) buf[--pos] = '-';
    write_all(fd, buf + pos, sizeof buf - static_cast<std::size_t>(pos));
}

// Return addresses point after the call, which may already be the next function (a call to a
// noreturn function ends its caller): step back into the call. The interrupted frame's address
// is the faulting instruction itself and stays.
void step_back_return_addresses(void** frames, int n, void* interrupted_pc) noexcept {
    for (int i = 1; i < n; ++i)
        if (frames[i] != interrupted_pc) frames[i] = static_cast<char*>(frames[i]) - 1;
}

void* interrupted_pc(void* context) noexcept {
#if defined(__x86_64__)
    if (context != nullptr) return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (context != nullptr) return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
    (void)context;
    return nullptr;
}

void on_fatal_signal(int sig, siginfo_t*, void* context) {
    const int saved_errno = errno;
    FatalSignalFile* f = g_file;
    if (f != nullptr && f->enabled->load() && !f->done->load() && !f->busy->exchange(true)) {
        int fd = ::open(f->tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            write_all(fd, f->header.data(), f->header.size());
            write_str(fd, "signal ");
            write_i64(fd, sig);
            struct timespec ts {};
            ::clock_gettime(CLOCK_REALTIME, &ts);
            long long ms = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
            write_str(fd, "\nts_ms ");
            write_i64(fd, ms < 0 ? 0 : ms);
            write_str(fd, "\nframes\n");
            void* frames[kMaxFrames];
            int n = ::backtrace(frames, kMaxFrames);
            step_back_return_addresses(frames, n, interrupted_pc(context));
            ::backtrace_symbols_fd(frames, n, fd);
            ::close(fd);
            ::rename(f->tmp_path.c_str(), f->final_path.c_str());
        }
        f->busy->store(false);
    }
    // Let whatever handled the signal before us (usually the default: core dump) run.
    ::sigaction(sig, &g_previous[sig], nullptr);
    errno = saved_errno;
    ::raise(sig);
}

}  // namespace

bool install_fatal_signal_file(FatalSignalFile file) {
    if (g_installed.exchange(true)) return false;
    // backtrace() loads libgcc on first use, which allocates: never let that happen in a handler.
    void* warm[2];
    (void)::backtrace(warm, 2);
    g_file = new FatalSignalFile(std::move(file));
    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = sizeof g_alt_stack;
    (void)::sigaltstack(&stack, nullptr);
    for (int sig : kSignals) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        (void)::sigaction(sig, &action, &g_previous[sig]);
    }
    return true;
}

std::vector<std::string> current_backtrace_lines() {
    void* frames[kMaxFrames];
    int n = ::backtrace(frames, kMaxFrames);
    step_back_return_addresses(frames, n, nullptr);
    std::vector<std::string> lines;
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
    if (!symbols) return lines;
    // Callers want the trace from their own frame on: drop this function's frame and any before
    // it (an interposed backtrace(), as under AddressSanitizer, adds its own frame first).
    int first = 1;
    for (int i = 0; i < n && i < 4; ++i) {
        if (backtrace_line_function(symbols.get()[i]).starts_with("qrv::platform::current_backtrace_lines")) {
            first = i + 1;
            break;
        }
    }
    for (int i = first; i < n; ++i) lines.emplace_back(symbols.get()[i]);
    return lines;
}

std::string backtrace_line_function(std::string_view line) {
    auto open = line.find('(');
    if (open == std::string_view::npos) return {};
    auto close = line.find(')', open);
    if (close == std::string_view::npos) return {};
    std::string_view inside = line.substr(open + 1, close - open - 1);
    auto plus = inside.rfind('+');
    std::string mangled(inside.substr(0, plus));
    if (mangled.empty()) return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled) return demangled.get();
    return mangled;
}

std::string signal_name(int signal_number) {
    switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal " + std::to_string(signal_number);
    }
}

}  // namespace qrv::platform
