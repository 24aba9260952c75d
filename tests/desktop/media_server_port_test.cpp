// The media server never keeps the port WebKit's inspector is told to take (WEBKIT_INSPECTOR_SERVER):
// the kernel is made to offer exactly that port, in a network namespace of the test's own whose
// ephemeral range is two ports wide.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/unique_fd.h"
#include "desktop/media_server.h"

namespace qrv::desktop {
namespace {

constexpr int kLow = 40000;  // the namespace's ephemeral range: kLow and kLow + 1

bool write_proc_file(const char* path, const std::string& text) {
    UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
    return fd.get() >= 0 && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Moves this (single-threaded) process into new user and network namespaces with loopback up and an
// ephemeral range of kLow..kLow + 1. "" on success, else why not.
std::string enter_small_network() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return "cannot map the user";
    }
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    if (sock.get() < 0 || ::ioctl(sock.get(), SIOCGIFFLAGS, &lo) != 0) return "cannot read loopback";
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (::ioctl(sock.get(), SIOCSIFFLAGS, &lo) != 0) return "cannot bring loopback up";
    const std::string range = std::to_string(kLow) + " " + std::to_string(kLow + 1);
    if (!write_proc_file("/proc/sys/net/ipv4/ip_local_port_range", range)) return "cannot set the port range";
    return "";
}

struct Case {
    int inspector;         // the port in WEBKIT_INSPECTOR_SERVER; 0: unset
    int held;              // the port of the range another socket has taken; 0: none
    std::string expected;  // the media server's port, or "no port"
};

// The media server's port, or "no port", in a small network of this process's own (see
// enter_small_network) set up as the case says; "skip: <why>" where such a network cannot be made.
std::string start_in_small_network(const Case& c) {
    if (const std::string why = enter_small_network(); !why.empty()) return "skip: " + why;
    httplib::Server holder;
    if (c.held != 0 && !holder.bind_to_port("127.0.0.1", c.held)) return "cannot hold the port";
    if (c.inspector != 0) ::setenv("WEBKIT_INSPECTOR_SERVER", ("127.0.0.1:" + std::to_string(c.inspector)).c_str(), 1);
    static const shell::AssetScope scope({});
    auto server = MediaServer::start(scope);
    if (!server) return "no port";
    // Stopped on return, also when its accept loop has not started yet.
    return (*server)->origin().substr((*server)->origin().rfind(':') + 1);
}

// start_in_small_network in a child process.
std::string start_in_child(const Case& c) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const std::string answer = start_in_small_network(c);
        (void)!::write(out[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(out[1]);
    const UniqueFd reader(out[0]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::waitpid(child, nullptr, 0);
    return answer;
}

TEST(MediaServerPort, NeverKeepsTheInspectorsPort) {
    const int a = kLow, b = kLow + 1;
    const Case cases[] = {
        {0, b, std::to_string(a)},  // no inspector: the one free port
        {a, b, "no port"},          // the one free port is the inspector's
        {b, a, "no port"},
        {a, 0, std::to_string(b)},  // both free: whichever the kernel offers first, never the inspector's
        {b, 0, std::to_string(a)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("inspector " + std::to_string(c.inspector) + ", held " + std::to_string(c.held));
        const std::string answer = start_in_child(c);
        if (answer.starts_with("skip: ")) GTEST_SKIP() << "no network namespace of our own: " << answer.substr(6);
        EXPECT_EQ(answer, c.expected);
    }
}

}  // namespace
}  // namespace qrv::desktop
