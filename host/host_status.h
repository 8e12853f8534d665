// How a host call that can fail ended. The hosts keep to three forms: a bool for a lookup or a
// parse whose only failure is "not that"; host_status when a person reads why it failed; a richer
// type only where callers tell the causes apart (store_result, guard_verdict, settings_refusal).
#ifndef KVDISKBENCH_HOST_STATUS_H
#define KVDISKBENCH_HOST_STATUS_H

#include <string>
#include <utility>

struct host_status {
    std::string error;  // for a person; empty when the call worked
    bool ok() const { return error.empty(); }
};

inline host_status status_ok() {
    return {};
}
inline host_status status_failed(std::string why) {
    return {std::move(why)};
}

#endif
