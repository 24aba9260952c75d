#pragma once
// A loopback "storage host" for the catalogue tests: serves a manifest and model files from memory
// on 127.0.0.1, counting requests per path.

#include <map>
#include <mutex>
#include <string>

#include "base/digest.h"
#include "catalog/catalog_records.h"
#include "loopback_server.h"

namespace qrv::catalog::test {

class StorageHost {
public:
    StorageHost() {
        server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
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
            res.set_content(it->second.body, "application/octet-stream");
        });
        server_.start();
    }

    void put(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        files_[path] = Entry{std::move(body), status, {}};
    }
    void redirect(const std::string& path, const std::string& to) {
        std::lock_guard lock(mutex_);
        files_[path] = Entry{{}, 302, to};
    }
    [[nodiscard]] std::string url(const std::string& path) const { return server_.url(path); }
    [[nodiscard]] int requests() const { return server_.request_count(); }
    [[nodiscard]] int requests_for(const std::string& path) {
        std::lock_guard lock(mutex_);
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
};

}  // namespace qrv::catalog::test
