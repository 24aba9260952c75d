#include "jobs/job_registry.h"

#include <map>
#include <mutex>
#include <utility>

namespace qrv::jobs {
namespace {
struct Partial {
    std::filesystem::path path;
    std::optional<FileIdentity> identity;
};
struct Registry {
    std::mutex mutex;
    std::map<std::string, CancelFlag> jobs;
    std::map<std::uint64_t, Partial> partials;
    std::uint64_t next_partial = 1;
};
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

CancelFlag register_job(const std::string& id) {
    CancelFlag flag;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.jobs.insert_or_assign(id, flag);
    return flag;
}

void cancel_job(const std::string& id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.jobs.find(id); it != r.jobs.end()) it->second.cancel();
}

void unregister_job(const std::string& id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.jobs.erase(id);
}

void cancel_all_jobs() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [id, flag] : r.jobs) flag.cancel();
}

std::optional<PartialFile> PartialFile::reserve(std::filesystem::path path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [id, partial] : r.partials) {
        if (partial.path == path) return std::nullopt;
    }
    const std::uint64_t id = r.next_partial++;
    r.partials.emplace(id, Partial{std::move(path), std::nullopt});
    return PartialFile(id);
}

PartialFile::PartialFile(PartialFile&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

PartialFile::~PartialFile() {
    if (id_ == 0) return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.partials.erase(id_);
}

void PartialFile::set_identity(const FileIdentity& identity) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.partials.find(id_); it != r.partials.end()) it->second.identity = identity;
}

bool partial_file_held(const FileIdentity& identity) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [id, partial] : r.partials) {
        if (partial.identity == identity) return true;
    }
    return false;
}

void remove_partial_files() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [id, partial] : r.partials) {
        if (partial.identity) (void)remove_if_same_file(partial.path, *partial.identity);
    }
}

}  // namespace qrv::jobs
