// The --listen address and the Host headers that may reach a server listening there.
#include <gtest/gtest.h>

#include <string>

#include "listen_address.h"

namespace {

// Text given to --listen is parsed into a host and port, and a listen_address then decides which
// Host headers are accepted. The two table tests are independent: the header test fills its
// addresses by hand, so a parser failure does not spread into it. The last test checks the way
// back, from an address to the host:port text that the header test also uses in its traces.
struct parse_case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
    const char* error;  // a text the refusal must hold
};

const parse_case PARSE_CASES[] = {
    {"127.0.0.1:8080", "127.0.0.1", 8080, ""},
    {"127.0.0.1", "127.0.0.1", 0, ""},
    {"0.0.0.0:0", "0.0.0.0", 0, ""},
    {"[::1]:65535", "::1", 65535, ""},
    {"::1", "::1", 0, ""},
    {"[::]", "::", 0, ""},
    {"localhost:8080", "127.0.0.1", 8080, ""},
    {"LocalHost", "127.0.0.1", 0, ""},
    {"[localhost]:8080", nullptr, 0, "'localhost' is neither an IP address"},
    {"localhost.:8080", nullptr, 0, "'localhost.' is neither an IP address"},
    {"example.org", nullptr, 0,
     "'example.org' is neither an IP address (such as 127.0.0.1 or [::1]) nor localhost"},
    {"", nullptr, 0, "'' is neither an IP address"},
    {"127.0.0.1:70000", nullptr, 0, "'127.0.0.1:70000' has no valid port (0 to 65535)"},
    {"127.0.0.1:65536", nullptr, 0, "has no valid port"},
    {"127.0.0.1:x", nullptr, 0, "has no valid port"},
    {"127.0.0.1:-1", nullptr, 0, "has no valid port"},
    {"127.0.0.1:+80", nullptr, 0, "has no valid port"},
    {"127.0.0.1:", nullptr, 0, "has no valid port"},
    {"127.0.0.1:0080000", nullptr, 0, "has no valid port"},
    {"[::1", nullptr, 0, "has no valid port"},
    {"[::1]x", nullptr, 0, "has no valid port"},
    {"256.0.0.1:80", nullptr, 0, "is neither an IP address"},
};

TEST(ListenAddress, EachTextIsReadOrRefusedWithItsReason) {
    for (const parse_case& c : PARSE_CASES) {
        SCOPED_TRACE(std::string("--listen '") + c.text + "'");
        listen_address got;
        std::string error = listen_address_parse(c.text, got).error;
        if (c.host == nullptr) {
            // A refused row checks only the reason; host and port are left out because nothing
            // here fixes their values after a failure.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(got.host, c.host);
        EXPECT_EQ(got.port, c.port);
    }
}

struct header_case {
    const char* listening;
    int port;
    const char* header;
    bool allowed;
};

const header_case HEADER_CASES[] = {
    {"127.0.0.1", 8080, "127.0.0.1:8080", true},
    {"127.0.0.1", 8080, "localhost:8080", true},
    {"127.0.0.1", 8080, "LocalHost:8080", true},
    {"127.0.0.1", 8080, "127.0.0.2:8080", true},
    {"127.0.0.1", 8080, "[::1]:8080", true},
    {"127.0.0.1", 8080, "localhost:8081", false},
    {"127.0.0.1", 8080, "localhost", false},
    {"127.0.0.1", 80, "localhost", true},
    {"127.0.0.1", 8080, "attacker.example:8080", false},
    {"127.0.0.1", 8080, "192.0.2.1:8080", false},
    {"127.0.0.1", 8080, "127.0.0.1:+8080", false},
    {"127.0.0.1", 8080, "", false},
    {"::1", 8080, "[::1]:8080", true},
    {"::1", 8080, "::1", false},
    {"0.0.0.0", 8080, "192.0.2.1:8080", true},
    {"0.0.0.0", 8080, "[2001:db8::1]:8080", true},
    {"0.0.0.0", 8080, "attacker.example:8080", false},
    {"192.0.2.1", 8080, "192.0.2.1:8080", true},
    {"192.0.2.1", 8080, "192.0.2.2:8080", false},
    {"192.0.2.1", 8080, "127.0.0.1:8080", false},
};

TEST(ListenAddress, HostHeadersThatNameTheServerAndNoOthers) {
    for (const header_case& c : HEADER_CASES) {
        listen_address address;
        // The host is stored without brackets, as the parser would leave it, even for ::1.
        address.host = c.listening;
        address.port = c.port;
        // The trace is built after both fields are set because it prints the address.
        SCOPED_TRACE(std::string("Host '") + c.header + "' to " +
                     listen_address_authority(address));
        EXPECT_EQ(host_header_allowed(c.header, address), c.allowed);
    }
}

TEST(ListenAddress, AuthorityBracketsIpv6) {
    // Without the brackets the port could not be told from the last group of the IPv6 address.
    EXPECT_EQ(listen_address_authority({"::1", 8080}), "[::1]:8080");
    // Port 0 is written out, not dropped.
    EXPECT_EQ(listen_address_authority({"127.0.0.1", 0}), "127.0.0.1:0");
}

}  // namespace
