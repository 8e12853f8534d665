// The settings of a benchmark as the page sends them, checked field by field before anything
// starts, so that each refusal can be shown beside its field.
#ifndef KVDISKBENCH_SETTINGS_REQUEST_H
#define KVDISKBENCH_SETTINGS_REQUEST_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host_status.h"
#include "run_record.h"

struct settings_refusal {
    std::string field;  // the JSON key the page's field sends
    std::string message;
};

// Parses the body as JSON; refused with why when it is not, or when an object holds one key twice
// (which of the two would count is a guess the sender should not leave to the server).
host_status settings_body_parse(std::string_view text, nlohmann::json& out);

// Reads a JSON object and checks each value's form and range; a key left out keeps its default,
// except dir, which is required. The directory itself is looked at by settings_check_directory.
std::vector<settings_refusal> run_settings_read(const nlohmann::json& body, run_settings& out);

// The checks before starting (existence, permission, free space, a test file in use), as the
// command line makes them; sets out.dir to the absolute directory when they pass.
std::vector<settings_refusal> settings_check_directory(run_settings& settings);

nlohmann::json run_settings_json(const run_settings& settings);

#endif
