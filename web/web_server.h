// The web host: the built-in page and the API under /api/, on one listening socket.
#ifndef KVDISKBENCH_WEB_SERVER_H
#define KVDISKBENCH_WEB_SERVER_H

#include <string>

#include "listen_address.h"

struct web_server_config {
    listen_address listen;
    std::string token;
    std::string history_path;  // the history file; runs are not kept when it cannot be opened
};

struct web_server;

// Binds (port 0 takes a free one) and serves in a thread of its own; nullptr with error set when
// the address cannot be bound.
web_server* web_server_open(const web_server_config& config, std::string& error);

// Why the history cannot be kept, empty when it can.
std::string web_server_history_problem(const web_server* server);

// Whether a benchmark is running now.
bool web_server_running(web_server* server);

// The bound address, with its real port.
listen_address web_server_address(const web_server* server);

// Cancels a running benchmark, waits until its test file is gone, ends the live streams and
// stops serving.
void web_server_close(web_server* server);

#endif
