/*
 * Start-up work on the data folder: leftovers of killed exports go first, then tool facts are
 * kept.
 */
#include "jobs/data_folder.h"

#include "jobs/part_file.h"
#include "jobs/part_file_records.h"
#include "media/tool_facts.h"

namespace qrv::jobs {

void prepare_data_folder(const std::filesystem::path& app_data) {
    remove_part_files_of_killed_runs(part_records_folder(app_data));
    media::keep_tool_facts_in(app_data);
}

}  // namespace qrv::jobs
