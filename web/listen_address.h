// The address the web host listens on, and which Host header names may reach it.
#ifndef KVDISKBENCH_LISTEN_ADDRESS_H
#define KVDISKBENCH_LISTEN_ADDRESS_H

#include <string>
#include <string_view>

#include "host_status.h"

struct listen_address {
    std::string host = "127.0.0.1";  // an IP literal, without brackets for IPv6
    int port = 0;                    // 0 until bound when a free port was asked for
};

// Reads "ADDR:PORT", "[V6]:PORT" or "ADDR" (port 0, a free one). Only IP literals and localhost,
// which is 127.0.0.1: any other name would make the DNS-rebinding check depend on a resolver.
host_status listen_address_parse(std::string_view text, listen_address& out);

bool host_is_loopback(std::string_view ip);
bool host_is_wildcard(std::string_view ip);

// The address as it goes into a URL and a Host header: brackets around IPv6.
std::string listen_address_authority(const listen_address& address);

// Whether a request's Host header names this server: the listening address or localhost with the
// listening port, a loopback literal when listening on loopback, any IP literal when listening on
// every interface. Other names are what a DNS-rebinding page would send.
bool host_header_allowed(std::string_view header, const listen_address& address);

#endif
