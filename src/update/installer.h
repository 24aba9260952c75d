#pragma once
// Self-update of an installed bundle (the folder holding the program):
// gate -> feed -> download into a private folder beside the bundle -> minisign check ->
// unpack -> swap the folders in one atomic step -> restart by exec after the exit clean-up.
// A downloaded file is only ever unpacked, never run, and only after its signature verified.
//
//   auto program = install_update(url, settings, *platform::executable_path(), on_progress);
//   ... exit clean-up ...; restart_into(*program, {});

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_flag.h"
#include "base/json.h"
#include "base/result.h"

namespace qrv::update {

inline constexpr std::string_view kNotInstalledText = "Update now only works in the installed app";
inline constexpr std::string_view kNoUpdateText = "no update for this platform in the feed";
inline constexpr std::string_view kNoKeyText =
    "updates can be checked but not installed: this build carries no update key";

// The updater's part of the feed: `version` and, under `platforms.<target>` or at the top level,
// `url` (a gzip'd tar of the whole bundle) and `signature` (Base64 of the .minisig file).
struct UpdateOffer {
    std::string version;
    std::string url;
    std::string signature;
};

// This machine's key under `platforms`: "linux-x86_64", "linux-aarch64", ...
[[nodiscard]] std::string update_target();

// The offer for `target` when the feed's `version` is newer than `running`; nothing when it is
// not or when no url and signature are given. A wrong type under those keys fails (Parse).
[[nodiscard]] Result<std::optional<UpdateOffer>> find_update(const Json& feed, std::string_view target,
                                                             std::string_view running);

// True for a program the system's package manager put in place (under /usr, not /usr/local).
[[nodiscard]] bool is_package_managed(const std::filesystem::path& executable);

// The checks made before anything is fetched: a development run fails with kNotInstalledText; a
// package-managed copy fails with a text naming `download_page`; a folder that is not the
// program's own bundle (bundle_marker.h) fails with "Update now only replaces a Qorvin bundle
// folder; {folder} is not one: {reason}. Nothing was changed." Reads only.
[[nodiscard]] Status check_self_update_allowed(const std::filesystem::path& executable,
                                               std::string_view download_page);

struct UpdaterSettings {
    std::string public_key;  // Base64 of a minisign key file; empty: kNoKeyText
    std::string running_version;
    std::string target = update_target();
};

// The key this build was made with (the QRV_UPDATE_PUBKEY setting); empty when none was given.
[[nodiscard]] std::string build_public_key();

// Once per received chunk: bytes so far and the announced size (Content-Length) if any.
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// Points where tests stop or kill the installer; empty in the program.
struct InstallHooks {
    std::function<void()> before_swap;
    std::function<void()> after_swap;
};

// Blocking; any thread. Installs the newest offer into the bundle folder of `executable` and
// gives the path to start afterwards. That folder must be the program's own bundle, checked
// before anything is fetched and again just before the swap (the refusal of
// check_self_update_allowed). The feed must be https (http to loopback only). Leftovers of an
// earlier interrupted install are removed first. The unpacked bundle may hold only regular files,
// folders and links that stay inside it, none with a set-uid or set-gid bit, and must carry the
// program and a marker owning all of it. On any failure (kNoUpdateText, the HTTP client's text, a
// signature refusal, an unpack error, a refused member, an incomplete bundle, a swap error,
// Cancelled) the private folder is removed and the installed bundle is untouched. A kill at any
// moment leaves either the old or the new bundle whole in place.
[[nodiscard]] Result<std::filesystem::path> install_update(const std::string& feed_url,
                                                           const UpdaterSettings& settings,
                                                           const std::filesystem::path& executable,
                                                           const DownloadProgress& on_progress,
                                                           const CancelFlag* cancel = nullptr,
                                                           const InstallHooks& hooks = {});

// Replaces this process with `program` started with `args`; returns only on failure.
using ExecStep = std::function<Status(const std::filesystem::path&, const std::vector<std::string>&)>;
[[nodiscard]] Status restart_into(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  const ExecStep& exec = {});

}  // namespace qrv::update
