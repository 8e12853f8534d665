// HTTP/1.1 on one listening socket: one event loop holds every connection, a few worker threads
// run the handlers. Limits here are the transport's own (time, size, count); what a request may
// do is decided by admit and handle.
#ifndef KVDISKBENCH_HTTP_TRANSPORT_H
#define KVDISKBENCH_HTTP_TRANSPORT_H

#include <cstddef>
#include <functional>
#include <string>

#include "host_status.h"
#include "http_message.h"

struct http_transport_config {
    std::string host;  // an IP literal
    int port = 0;      // 0 takes a free one
    size_t body_max_bytes = 16 * 1024;
    // Sees the head before any of the body is read; status 0 lets the request on, anything else
    // is sent as the answer and the connection is closed. Runs on the event loop: never blocks.
    std::function<http_response(const http_request& head)> admit;
    // Answers an admitted request with its body, on a worker thread.
    std::function<http_response(const http_request& request)> handle;
};

struct http_transport;

// Binds, without serving yet; out is set only when that worked.
host_status http_transport_open(const http_transport_config& config, http_transport*& out);

// Starts accepting and answering.
void http_transport_start(http_transport* transport);

int http_transport_port(const http_transport* transport);

// Lets every live event stream send what its feed has now; with heartbeat, a stream that has
// nothing sends a comment, so that a closed page is noticed. Callable from any thread.
void http_transport_wake_streams(http_transport* transport, bool heartbeat);

// Stops accepting (or never starts), closes every connection and ends the streams, lets running
// handlers finish.
void http_transport_close(http_transport* transport);

#endif
