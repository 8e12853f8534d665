// The page's view of many runs: the history a page at a time, and the fleet report.
#ifndef KVDISKBENCH_FLEET_API_H
#define KVDISKBENCH_FLEET_API_H

#include <map>
#include <string>

#include "history_store.h"

// Most runs one request returns: a history of thousands is read a page at a time.
constexpr int64_t HISTORY_PAGE_DEFAULT = 50;
constexpr int64_t HISTORY_PAGE_MOST = 500;

struct api_answer {
    int status = 200;
    std::string type = "application/json";
    std::string body;
};

// GET /api/history?offset=N&limit=N: {"runs": [...], "total", "offset", "limit"}.
api_answer history_page_answer(history_store& store, const std::map<std::string, std::string>& params);
// GET /api/fleet?ids=1,2&name=PATTERN&since=DATE&format=json|csv|markdown|svg|html; without ids,
// name or since, the runs of the latest import.
api_answer fleet_answer(history_store& store, const std::map<std::string, std::string>& params);

#endif
