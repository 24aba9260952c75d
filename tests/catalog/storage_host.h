/*
 * A single catch-all GET handler looks up the path in a map and answers with the stored body and
 * status, a redirect or a 404. The handler runs on server threads while the test changes the map,
 * so one mutex guards the files, the hit counts and the delay. model() stores bodies and returns a
 * record whose addresses, digests and sizes match them; a later put() on the same path breaks that
 * match on purpose.
 */
#pragma once
// A loopback "storage host" for the catalogue tests: serves a manifest and model files from memory
// on 127.0.0.1, counting requests per path.

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/digest.h"
#include "catalog/catalog_records.h"
#include "loopback_server.h"

namespace qrv::catalog::test {

class StorageHost {
public:
    StorageHost() {
        server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Counted before the lookup, so requests that end in a 404 or a redirect count as
            // well.
            ++hits_[req.path];
            const auto it = files_.find(req.path);
            if (it == files_.end()) {
                res.status = 404;
                res.set_content("not here", "text/plain");
                return;
            }
            res.status = it->second.status;
            if (!it->second.redirect.empty()) {
                res.set_header("Location", it->second.redirect);
                res.set_content("redirect body that must not reach the file", "text/plain");
                return;
            }
            if (delay_.count() == 0) {
                res.set_content(it->second.body, "application/octet-stream");
                return;
            }
            // Slow: 64 KiB pieces with a pause before each, so two downloads overlap.
            auto body = std::make_shared<std::string>(it->second.body);
            // The pieces are sent after the handler has returned and released the mutex. The
            // lambda therefore owns a shared copy of the body and its own delay, and a later put()
            // or slow_down() cannot alter a reply already under way.
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [body, delay = delay_](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(delay);
                                         // The last piece is whatever remains: 100000 bytes go out
                                         // as 65536 and then 34464.
                                         const std::size_t n = std::min<std::size_t>(length, 64 * 1024);
                                         return sink.write(body->data() + offset, n);
                                     });
        });
        // Started last, so the handler is in place before the first request can arrive.
        server_.start();
    }

    void put(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        // Replaces the whole entry, so an earlier redirect or error status on this path is gone.
        files_[path] = Entry{std::move(body), status, {}};
    }
    // Every later body is sent in 64 KiB pieces, `delay` before each.
    void slow_down(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delay_ = delay;
    }
    void redirect(const std::string& path, const std::string& to) {
        std::lock_guard lock(mutex_);
        files_[path] = Entry{{}, 302, to};
    }
    [[nodiscard]] std::string url(const std::string& path) const { return server_.url(path); }
    [[nodiscard]] int requests() const { return server_.request_count(); }
    [[nodiscard]] int requests_for(const std::string& path) {
        std::lock_guard lock(mutex_);
        // Indexing adds a zero for a path nobody asked for, which is why this method is not const.
        return hits_[path];
    }

    // A catalogue entry whose files are served here under /files/<id>/<key>.
    CatalogModel model(const std::string& id, const std::string& name, const std::map<std::string, std::string>& files) {
        CatalogModel m;
        m.id = id;
        m.name = name;
        for (const auto& [key, body] : files) {
            const std::string path = "/files/" + id + "/" + key;
            put(path, body);
            // Digest and size are taken from the body as it is now; they do not follow later
            // changes on the host.
            m.files[key] = FileRef{url(path), sha256_hex(body), body.size()};
            m.size_bytes += body.size();
        }
        return m;
    }

private:
    struct Entry {
        std::string body;
        int status = 200;
        std::string redirect;
    };
    qrv::test::LoopbackServer server_;
    std::mutex mutex_;
    std::map<std::string, Entry> files_;
    std::map<std::string, int> hits_;
    std::chrono::milliseconds delay_{0};
};

}  // namespace qrv::catalog::test
