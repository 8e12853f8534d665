// The page and the API as plain records: a request in, an answer out.
#ifndef KVDISKBENCH_WEB_ROUTES_H
#define KVDISKBENCH_WEB_ROUTES_H

#include "http_message.h"
#include "web_app.h"

// Live event streams at once; each costs a socket and a little memory.
inline constexpr int STREAMS_MAX = 32;

// Settings are a few hundred bytes; anything much larger is not a request of the page.
inline constexpr size_t BODY_MAX_BYTES = 16 * 1024;

// The checks on the head alone, before any body is read: which route it is, the token unless that
// route is public, Host and Origin, and no body for a route that takes none. Status 0 admits.
http_response web_admit(web_app& app, const http_request& head);

// Answers an admitted request, by the same route that admitted it.
http_response web_handle(web_app& app, const http_request& request);

#endif
