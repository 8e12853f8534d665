// The checks before any route: which requests pass, and the status of each refusal.
#include <gtest/gtest.h>

#include <string>

#include "request_guard.h"

namespace {

// Each case starts from a request that passes, changes a few of its fields, and expects either 0
// or the HTTP status of the refusal. The function api builds the passing request and with applies
// a row's change, so a row shows only what differs. The single test sends the rows through
// request_guard_check with this token and one listening address. Rows that break two rules at once
// pin the order of the checks.
constexpr const char* TOKEN = "0123456789abcdef0123456789abcdef";

// A status of 0 means that the request passes on to its route; other values are the HTTP status to
// answer with.
struct guard_case {
    const char* name;
    guard_request request;
    int status;
};

// Fields not set here keep the defaults of guard_request, and the rows depend on them: the row
// that only clears the authorization expects 401, so needs_token has to start as true. Changing a
// default changes what many rows test.
guard_request api(const char* method) {
    guard_request r;
    r.method = method;
    r.host = "127.0.0.1:8080";
    r.authorization = std::string("Bearer ") + TOKEN;
    return r;
}

// The request is taken by value, so the change works on a copy and the finished copy is returned
// for use inside the table's initializer.
template <typename F>
guard_request with(guard_request r, F change) {
    change(r);
    return r;
}

TEST(RequestGuard, EachRequestPassesOrGetsItsStatus) {
    // For changing methods, a foreign Origin or a fetch site of cross-site or same-site gives 403,
    // while a GET with a foreign Origin passes. The fetch site is compared without regard to case,
    // as "Cross-Site" shows. Host and Origin counts are checked as well: zero or two Host headers,
    // or two Origin headers, give 400 even with a valid token.
    const guard_case cases[] = {
        {"API call with the bearer token", api("GET"), 0},
        {"bearer scheme in any case, with a tab",
         with(api("POST"),
              [](guard_request& r) { r.authorization = std::string("bEaReR\t") + TOKEN; }),
         0},
        {"the token under another scheme",
         with(api("GET"),
              [](guard_request& r) { r.authorization = std::string("Basic ") + TOKEN; }),
         401},
        {"what is public still has its Origin checked",
         with(api("POST"),
              [](guard_request& r) {
                  r.authorization.clear();
                  // Lifting the token requirement lifts nothing else, so this POST still fails on
                  // its Origin.
                  r.needs_token = false;
                  r.origin = "http://attacker.example";
                  r.origin_count = 1;
              }),
         403},
        {"no token", with(api("GET"), [](guard_request& r) { r.authorization.clear(); }), 401},
        {"token one character short",
         with(api("GET"), [](guard_request& r) { r.authorization.pop_back(); }), 401},
        {"no token and a foreign Host: the token comes first",
         with(api("GET"),
              [](guard_request& r) {
                  r.authorization.clear();
                  // Both the token and the Host are wrong here; 401 instead of 403 shows which
                  // check answers first.
                  r.host = "attacker.example:8080";
              }),
         401},
        {"what is public needs no token",
         with(api("GET"),
              [](guard_request& r) {
                  r.authorization.clear();
                  r.needs_token = false;
              }),
         0},
        {"foreign Host for what is public",
         with(api("GET"),
              [](guard_request& r) {
                  r.needs_token = false;
                  r.host = "attacker.example";
              }),
         403},
        {"two Host headers", with(api("GET"), [](guard_request& r) { r.host_count = 2; }), 400},
        {"no Host header", with(api("GET"), [](guard_request& r) { r.host_count = 0; }), 400},
        {"two Origin headers", with(api("GET"), [](guard_request& r) { r.origin_count = 2; }), 400},
        {"own Origin on a change",
         with(api("POST"),
              [](guard_request& r) {
                  r.origin = "http://127.0.0.1:8080";
                  r.origin_count = 1;
              }),
         0},
        {"foreign Origin on a change",
         with(api("POST"),
              [](guard_request& r) {
                  r.origin = "http://attacker.example";
                  r.origin_count = 1;
              }),
         403},
        {"foreign Origin on a read",
         with(api("GET"),
              [](guard_request& r) {
                  r.origin = "http://attacker.example";
                  r.origin_count = 1;
              }),
         0},
        {"cross-site fetch of a change",
         with(api("DELETE"), [](guard_request& r) { r.fetch_site = "Cross-Site"; }), 403},
        {"same-site fetch of a change",
         with(api("POST"), [](guard_request& r) { r.fetch_site = "same-site"; }), 403},
        {"same-origin fetch of a change",
         with(api("POST"), [](guard_request& r) { r.fetch_site = "same-origin"; }), 0},
    };
    // This has to agree with the Host set in api, or the rows meant to pass would be refused for a
    // foreign Host.
    listen_address address{"127.0.0.1", 8080};
    for (const guard_case& c : cases) {
        SCOPED_TRACE(c.name);
        guard_verdict verdict = request_guard_check(c.request, TOKEN, address);
        EXPECT_EQ(verdict.status, c.status) << verdict.reason;
        // A reason is present exactly when the request is refused, so a caller may test either
        // field.
        EXPECT_EQ(verdict.reason.empty(), c.status == 0) << verdict.reason;
    }
}

}  // namespace
