// Answered from the host's own tables, so that the page names and bounds what the command line
// does.
#include "catalogue_json.h"

#include "setting_limits.h"
#include "test_catalogue.h"

nlohmann::json catalogue_json() {
    nlohmann::json tests = nlohmann::json::array();
    for (int i = 0; i < TEST_COUNT; ++i) {
        const test_entry& t = TEST_CATALOGUE[i];
        // The index is the position in TEST_CATALOGUE, the same number that the history answers
        // send as test_index, so the page can match a figure to its test.
        tests.push_back({{"index", i},
                         {"bit", t.bit},
                         {"key", t.key},
                         {"label", t.label},
                         {"pair", t.pair},
                         {"pair_key", t.pair_key},
                         {"column", t.column},
                         {"read", t.read},
                         {"random", t.random},
                         {"block_bytes", t.block_bytes},
                         {"queue_depth", t.queue_depth}});
    }
    nlohmann::json defaults = nlohmann::json::object();
    nlohmann::json limits = nlohmann::json::object();
    // One pass fills both objects under the same key, so a numeric setting cannot have a default
    // without its limits.
    for (const setting_field& field : NUMBER_FIELDS) {
        defaults[field.key] = field.fallback;
        limits[field.key] = {{"low", field.low}, {"high", field.high}, {"unit", field.unit}};
    }
    // The directory is text: it gets a bound on its length in bytes, and no low, unit or default.
    // The doubled braces make this an object; a single pair would make a two-element array.
    limits["dir"] = {{"high_bytes", DIR_MAX_BYTES}};
    return {{"tests", tests},
            {"defaults", defaults},
            {"limits", limits},
            {"test_file", TEST_FILE_NAME}};
}
