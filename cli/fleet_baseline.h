// fleet --baseline ROUND: each host of the report judged against its own run in that round, by
// the gate's rule.
#ifndef KVDISKBENCH_FLEET_BASELINE_H
#define KVDISKBENCH_FLEET_BASELINE_H

#include <string>
#include <vector>

#include "fleet.h"
#include "history_store.h"

struct fleet_baseline_result {
    std::string text;   // the lines under the fleet's table
    int regressed = 0;  // hosts with a regression
};

// Finds each member's run of the same name and directory in round; false with a message when the
// history cannot be read.
bool fleet_baseline_judge(history_store& store, const std::vector<history_entry>& runs,
                          const fleet_report& report, const std::string& round,
                          fleet_baseline_result& out, std::string& error);

#endif
