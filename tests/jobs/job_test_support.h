/*
 * Builds the surroundings a job test needs: a models folder with a matching manifest on disk, and
 * a host that keeps what a job tells it. A test installs its models first, runs a job with the
 * host, then reads back the recorded events and allowed outputs. The recordings are guarded by one
 * mutex, so they can be read while a job is still emitting from another thread.
 */
#pragma once
// A temporary application data folder with a catalogue naming stand-in models, installed, and a
// job host that records every event.

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/json.h"
#include "jobs/upscale_progress.h"
#include "fixtures.h"
#include "temp_dir.h"

namespace qrv::jobs::test_support {

struct InstalledModel {
    std::string id;
    std::string arch;
    std::string stand_in;  // tools/make_test_models.py name
    // Used twice: as the key under "files" in the manifest and as the start of the file name, so
    // "2" gives "2x-...".
    std::string scale_key = "2";
    std::uint64_t tile = 32;
};

// Writes models.json and installs every model under its verified name.
inline void install_models(const std::filesystem::path& app_data, const std::vector<InstalledModel>& models) {
    Json list = Json::array();
    for (const auto& m : models) {
        const std::string bytes = test::read_text(test::make_test_model(m.stand_in));
        // Taken from the bytes actually written, so the manifest's digest and size agree with the
        // file, and its first 12 digits with the file name.
        const std::string digest = sha256_hex(bytes);
        test::write_text(app_data / "models" / m.id / (m.scale_key + "x-" + digest.substr(0, 12) + ".onnx"), bytes);
        Json entry = Json::object();
        entry["id"] = m.id;
        entry["name"] = m.id;
        entry["arch"] = m.arch;
        entry["tile"] = Json::array({m.tile, m.tile});
        Json file = Json::object();
        // The .invalid domain is reserved and never resolves, so this address cannot serve a
        // download.
        file["url"] = "https://storage.invalid/" + m.id + ".onnx";
        file["sha256"] = digest;
        file["bytes"] = bytes.size();
        entry["files"] = Json::object();
        entry["files"][m.scale_key] = file;
        list.push_back(entry);
    }
    Json manifest = Json::object();
    manifest["version"] = 1;
    manifest["models"] = list;
    test::write_text(app_data / "models.json", to_compact_json(manifest));
}

class RecordingHost : public JobHost {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
        // Runs with mutex_ held, so the callback must not call events() or allowed() on this host:
        // the mutex is not recursive. The event is stored before the callback sees it.
        if (on_event) on_event(std::string(event), payload);
    }
    void allow_output(const std::filesystem::path& output) override {
        std::lock_guard lock(mutex_);
        allowed_.push_back(output);
    }
    std::vector<std::pair<std::string, Json>> events() const {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, which later events do not change.
        return events_;
    }
    std::vector<std::filesystem::path> allowed() const {
        std::lock_guard lock(mutex_);
        return allowed_;
    }
    // Called with each event, on the emitting thread, under no lock of the job.
    std::function<void(const std::string&, const Json&)> on_event;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
    std::vector<std::filesystem::path> allowed_;
};

}  // namespace qrv::jobs::test_support
