// The web host: the built-in page and the API under /api/, on one listening socket.
#ifndef KVDISKBENCH_WEB_SERVER_H
#define KVDISKBENCH_WEB_SERVER_H

#include <string>

#include "host_status.h"
#include "listen_address.h"

struct web_server_config {
    listen_address listen;
    std::string token;
    std::string history_path;  // the history file; runs are not kept when it cannot be opened
};

struct web_server;

// Binds (port 0 takes a free one) and serves in a thread of its own; out is set only when the
// address could be bound.
host_status web_server_open(const web_server_config& config, web_server*& out);

// Whether runs are kept in the history, and why not.
host_status web_server_history_state(const web_server* server);

// Whether a benchmark is running now.
bool web_server_running(web_server* server);

// A new one-time code for a link to the page (printed, or handed to a browser); empty when the
// system's generator failed.
std::string web_server_new_code(web_server* server);

// The bound address, with its real port.
listen_address web_server_address(const web_server* server);

// Cancels a running benchmark, waits until its test file is gone, ends the live streams and
// stops serving.
void web_server_close(web_server* server);

#endif
