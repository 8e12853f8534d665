// A fleet round as its controller wrote it down: when it started and, for every host of the
// inventory, whether it was measured and why not.
#ifndef KVDISKBENCH_ROUND_MANIFEST_H
#define KVDISKBENCH_ROUND_MANIFEST_H

#include <string>
#include <vector>

#include "host_status.h"

// The file's name, beside the records that the round fetched.
constexpr const char* ROUND_MANIFEST_FILE = "kvdiskbench-round.json";
// More hosts than any inventory a controller can run at once.
constexpr size_t ROUND_MOST_HOSTS = 100000;

struct round_host {
    std::string name;   // the inventory's name, as the run's label has it
    std::string state;  // "measured", "unreachable", "refused" or "failed"
    std::string why;    // one line for a person, empty when measured
};

struct round_manifest {
    std::string round;
    std::string started_utc;
    std::vector<round_host> hosts;  // as the file lists them, each name once
};

// Whether state is one of the four that a round's host can be in.
bool round_state_valid(const std::string& state);

// Reads a manifest from another machine: fails, naming the field, on anything its controller
// would not write (another kind, a round id or a moment in another form, a state not of the four,
// a name that is empty, repeated or holds control characters, more than ROUND_MOST_HOSTS hosts).
host_status round_manifest_from_json(const std::string& text, round_manifest& out);

#endif
