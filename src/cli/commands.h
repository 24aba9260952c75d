#pragma once
// The command-line commands besides upscale. None of them writes anything.

#include <string>
#include <vector>

#include "base/result.h"

namespace qrv::cli {

// Reports whether a catalogue model is installed and which file it resolves to.
[[nodiscard]] Status cmd_download(const std::vector<std::string>& words);
// Describes a video and its content class. Gives 1 after its usage line.
[[nodiscard]] Result<int> cmd_info(const std::vector<std::string>& words);
// One timed inference on a model file. Gives 1 after its usage line.
[[nodiscard]] Result<int> cmd_test_model(const std::vector<std::string>& words);
// Lists the catalogue; always succeeds.
void cmd_models();

}  // namespace qrv::cli
