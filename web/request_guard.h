// What every request must pass before any route sees it: the token for the API, the Host header
// against DNS rebinding, the Origin of state-changing requests against cross-site forgery.
#ifndef KVDISKBENCH_REQUEST_GUARD_H
#define KVDISKBENCH_REQUEST_GUARD_H

#include <string>
#include <string_view>

#include "listen_address.h"

struct guard_request {
    std::string method;
    bool needs_token = true;    // false only for what the route table makes public
    std::string host;           // Host header
    std::string origin;         // Origin header, empty when absent
    std::string fetch_site;     // Sec-Fetch-Site header, empty when absent
    std::string authorization;  // Authorization header
    int host_count = 1;         // how often Host was sent
    int origin_count = 0;       // how often Origin was sent
};

struct guard_verdict {
    int status = 0;  // 0 lets the request through, else the HTTP status to answer with
    std::string reason;
};

guard_verdict request_guard_check(const guard_request& request, std::string_view token,
                                  const listen_address& address);

// The token the request carries as "Authorization: Bearer", empty when none. A cookie never
// counts: browsers send cookies to every port of a host, so another user's server would get it.
std::string request_token(const guard_request& request);

#endif
