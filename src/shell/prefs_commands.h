#pragma once
// The settings commands: the interface exchanges the whole settings record with prefs.json.
// Both run on the main thread; prefs.json has no lock (calls never overlap there).

#include "base/json.h"
#include "base/result.h"

namespace qrv::shell {

// prefs_get: the record in prefs.json of the application data folder, defaults when the file is
// missing or bad. Takes no arguments; never fails.
[[nodiscard]] Result<Json> prefs_get(const Json& args);

// prefs_set {prefs}: replaces prefs.json whole with the record as sent (absent keys default), then
// sets the analytics sharing switch to its share_usage_data (off also empties the analytics
// queue). Fails with the save's I/O error text, leaving the switch untouched. Replies null.
[[nodiscard]] Result<Json> prefs_set(const Json& args);

}  // namespace qrv::shell
