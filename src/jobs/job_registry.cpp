/*
 * Keeps one map of flags for the process, and each function locks its mutex before touching the
 * map, so calls may come from different threads.
 */
#include "jobs/job_registry.h"

#include <map>
#include <mutex>

namespace qrv::jobs {
namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, CancelFlag> jobs;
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
    // When an id is reused, later cancels reach only the new flag, since the earlier one has left
    // the map.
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

}  // namespace qrv::jobs
