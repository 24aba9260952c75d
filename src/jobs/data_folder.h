#pragma once
// What both programs do with their data folder at start, before their first export.

#include <filesystem>

namespace qrv::jobs {

// Removes the part files of exports killed before they could clean up (recorded in
// part_records_folder(app_data), part_file_records.h), then keeps the media tools' facts in
// `app_data` (media::keep_tool_facts_in). Never fails; blocks for the file work. Call once, on the
// thread that starts the program, before any export.
void prepare_data_folder(const std::filesystem::path& app_data);

}  // namespace qrv::jobs
