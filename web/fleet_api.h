// The page's view of many runs: the history a page at a time, and the fleet report.
#ifndef KVDISKBENCH_FLEET_API_H
#define KVDISKBENCH_FLEET_API_H

#include <map>
#include <string>

#include "history_store.h"
#include "http_message.h"

// Most runs one request returns: a history of thousands is read a page at a time.
constexpr int64_t HISTORY_PAGE_DEFAULT = 50;
constexpr int64_t HISTORY_PAGE_MOST = 500;

// GET /api/history?offset=N&limit=N: {"runs": [...], "total", "offset", "limit"}.
http_response history_page_answer(history_store& store,
                                  const std::map<std::string, std::string>& query);
// GET /api/fleet?ids=1,2&name=PATTERN&since=DATE&round=ID&format=json|csv|markdown|svg|html;
// without ids, name, since or round, the latest round (the latest import when no run has one).
http_response fleet_answer(history_store& store, const std::map<std::string, std::string>& query);

#endif
