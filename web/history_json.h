// Stored runs as the page reads them: the list, one run, two runs compared, and the formats that
// a run or a fleet is exported in.
#ifndef KVDISKBENCH_HISTORY_JSON_H
#define KVDISKBENCH_HISTORY_JSON_H

#include <nlohmann/json.hpp>

#include "history_store.h"
#include "render.h"

// What a run measured: its directory (resolved), mount point, device, file system and the
// volume's size and free space.
nlohmann::json record_volume_json(const run_record& record);
// [{"code", "text"}] in the record's order.
nlohmann::json record_warnings_json(const run_record& record);

nlohmann::json history_entry_json(const history_entry& entry);
nlohmann::json run_record_page_json(const run_record& record);
nlohmann::json compare_json(const run_record& a, const run_record& b);
// {"formats": [{"name", "title", "extension", "media_type"}, ...]}, from the render table.
nlohmann::json export_formats_json();

#endif
