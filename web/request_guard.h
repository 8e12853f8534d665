// What every request must pass before any route sees it: the token for the API, the Host header
// against DNS rebinding, the Origin of state-changing requests against cross-site forgery.
#ifndef KVDISKBENCH_REQUEST_GUARD_H
#define KVDISKBENCH_REQUEST_GUARD_H

#include <string>
#include <string_view>

#include "listen_address.h"

// The cookie that the page trades the URL's token for. Cookies do not keep ports apart, so each
// server's is named after its port: two servers on one machine do not overwrite each other's.
std::string token_cookie_name(int port);

struct guard_request {
    std::string method;
    bool needs_token = true;    // false only for what the route table makes public
    std::string host;           // Host header
    std::string origin;         // Origin header, empty when absent
    std::string fetch_site;     // Sec-Fetch-Site header, empty when absent
    std::string cookie;         // Cookie header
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

// The token the request carries in the port's cookie or as "Authorization: Bearer", empty when
// none.
std::string request_token(const guard_request& request, int port);

#endif
