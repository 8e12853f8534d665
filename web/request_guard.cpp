// The order matters: a request without the token it needs learns nothing else about the server.
#include "request_guard.h"

#include "access_token.h"
#include "text.h"

namespace {

// Strips only spaces and tabs, and returns a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return lower(a) == lower(b);
}

bool changes_state(std::string_view method) {
    // Any method not listed, even an unknown or lower-case one, counts as changing state and gets
    // the stricter checks.
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace

std::string request_token(const guard_request& request) {
    std::string_view auth = trim(request.authorization);
    // The scheme's name is case-insensitive.
    constexpr std::string_view BEARER = "bearer";
    // The strict size test keeps the index after the scheme in range, so "Bearer" alone yields no
    // token. The blank is required, so "Bearerabc" yields none either.
    if (auth.size() > BEARER.size() && equal_ignoring_case(auth.substr(0, BEARER.size()), BEARER) &&
        (auth[BEARER.size()] == ' ' || auth[BEARER.size()] == '\t'))
        return std::string(trim(auth.substr(BEARER.size())));
    return std::string();
}

guard_verdict request_guard_check(const guard_request& request, std::string_view token,
                                  const listen_address& address) {
    if (request.needs_token && !access_token_matches(token, request_token(request)))
        return {401,
                "a valid token is needed: open the link that kvdiskbench serve printed, or press "
                "Enter where it runs for a fresh one"};
    // With two, a check could read one and a later reader the other.
    if (request.host_count != 1) return {400, "the request must have exactly one Host header"};
    if (request.origin_count > 1) return {400, "the request has more than one Origin header"};
    if (!host_header_allowed(request.host, address))
        return {403, "the Host header does not name this server"};
    if (changes_state(request.method)) {
        std::string own = "http://" + request.host;
        if (!request.origin.empty() && request.origin != own)
            return {403, "requests from another origin may not change anything"};
        std::string_view site = trim(request.fetch_site);
        // A page on another port of the same host counts as same-site, hence both values are
        // refused. "same-origin", "none" and a missing header pass.
        if (equal_ignoring_case(site, "cross-site") || equal_ignoring_case(site, "same-site"))
            return {403, "requests from another site may not change anything"};
    }
    // The default verdict has status 0, which lets the request through.
    return {};
}
