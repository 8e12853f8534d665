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

struct http_request {
    std::string method;                                        // as sent, e.g. "GET"
    std::string target;                                        // as sent, with the query
    std::string path;                                          // percent-decoded, without the query
    std::map<std::string, std::string> query;                  // decoded; the last of a repeated key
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
    bool close = false;                   // end the connection after this answer
    std::shared_ptr<http_event_feed> feed;  // set: the body is this stream, not body
};

// The value of the header named (lower case), empty when absent; the first when repeated.
std::string http_header(const http_request& request, std::string_view name);

// How often the header occurs.
size_t http_header_count(const http_request& request, std::string_view name);

// Fills path and query from target; false when the target is not an absolute path.
bool http_split_target(http_request& request);

#endif
