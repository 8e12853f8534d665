// A request and its answer as plain records, between the transport and the routes: the routes
// never see a socket, and the transport never sees a route.
#ifndef KVDISKBENCH_HTTP_MESSAGE_H
#define KVDISKBENCH_HTTP_MESSAGE_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_status.h"

struct http_request {
    std::string method;  // as sent, e.g. "GET"
    std::string target;  // as sent, with the query
    // The path in its one plain form: its segments, each percent-decoded (none for "/"), and
    // path, "/" and the segments joined by "/". Routes and the token are decided from these.
    std::vector<std::string> segments;
    std::string path;
    std::map<std::string, std::string> query;  // decoded; the last of a repeated key
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    std::string body;
};

// A live event stream: the transport asks for the next text whenever it is woken, from its own
// thread, and must never be kept waiting.
struct http_event_feed {
    // What to send now, possibly nothing; sets finished when the stream should end after it.
    std::function<std::string(bool& finished)> next;
    // Called once when the stream has ended, for whatever reason.
    std::function<void()> ended;
};

struct http_response {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool close = false;                     // end the connection after this answer
    std::shared_ptr<http_event_feed> feed;  // set: the body is this stream, not body
};

// The value of the header named (lower case), empty when absent; the first when repeated.
std::string http_header(const http_request& request, std::string_view name);

// How often the header occurs.
size_t http_header_count(const http_request& request, std::string_view name);

// Fills segments, path and query from target. A target that is not an absolute path in its one
// plain form is refused with why: an empty or dot segment, a slash, backslash or NUL inside a
// segment, a malformed escape. Two spellings of one path thus always name the same thing.
host_status http_split_target(http_request& request);

// Whether a Content-Type header names the media type (lower case), its parameters aside.
bool http_media_type_is(std::string_view content_type, std::string_view type);

#endif
