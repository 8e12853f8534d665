// The settings of a benchmark as the page sends them, checked field by field before anything
// starts, so that each refusal can be shown beside its field.
#ifndef KVDISKBENCH_RUN_SETTINGS_H
#define KVDISKBENCH_RUN_SETTINGS_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct run_settings {
    std::string dir;
    int size_mb = 1024;
    int duration_s = 5;
    int passes = 1;
    int test_mask = 0xFF;
};

struct settings_refusal {
    std::string field;  // the JSON key the page's field sends
    std::string message;
};

// Reads a JSON object; a key left out keeps its default, except dir, which is required.
std::vector<settings_refusal> run_settings_read(const nlohmann::json& body, run_settings& out);

nlohmann::json run_settings_json(const run_settings& settings);

#endif
