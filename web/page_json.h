// JSON as the page receives it. File names, mount points and messages about them carry bytes
// from the file system, which need not be UTF-8; the writer would refuse those.
#ifndef KVDISKBENCH_PAGE_JSON_H
#define KVDISKBENCH_PAGE_JSON_H

#include <nlohmann/json.hpp>
#include <string>

// The text of value, with every string that is not UTF-8 escaped byte by byte; never throws for
// the bytes in it.
std::string page_json_text(const nlohmann::json& value);

#endif
