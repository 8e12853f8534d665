// The tests, the settings' defaults and their limits, from which the page builds its form, its
// test switches and its grid.
#ifndef KVDISKBENCH_CATALOGUE_JSON_H
#define KVDISKBENCH_CATALOGUE_JSON_H

#include <nlohmann/json.hpp>

nlohmann::json catalogue_json();

#endif
