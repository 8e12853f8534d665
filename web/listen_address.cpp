// Parsing of listening addresses and the Host header check.
#include "listen_address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstring>

#include "text.h"

namespace {

// The view need not end in a zero byte, which inet_pton requires, hence the copy. The bytes mean
// something only when this returns true.
bool is_ipv4(std::string_view ip, unsigned char (&bytes)[4]) {
    std::string text(ip);
    return inet_pton(AF_INET, text.c_str(), bytes) == 1;
}

bool is_ipv6(std::string_view ip, unsigned char (&bytes)[16]) {
    std::string text(ip);
    return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

bool is_ip_literal(std::string_view ip) {
    unsigned char v4[4];
    unsigned char v6[16];
    return is_ipv4(ip, v4) || is_ipv6(ip, v6);
}

// Splits "name:port" or "[v6]:port"; port is -1 when absent, -2 when not a number.
void split_authority(std::string_view text, std::string_view& name, int& port) {
    port = -1;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos) {
            name = {};
            port = -2;
            return;
        }
        // For "[::1]:8080" close is 4, so name becomes "::1" and rest ":8080".
        name = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else {
        size_t colon = text.find(':');
        // A second colon means an unbracketed IPv6 literal, which carries no port.
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)
            colon = std::string_view::npos;
        // With colon at npos, substr takes the whole text: "::1" stays in one piece, and rest
        // stays empty.
        name = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    // Nothing follows the name, so port keeps the -1 set at the top.
    if (rest.empty()) return;
    // A colon and one to five digits, so "localhost:" fails here. The length limit also keeps the
    // value at 99999 or less, well within an int.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) {
        port = -2;
        return;
    }
    // Digits only: a sign would be taken by the number reader.
    if (rest[1] < '0' || rest[1] > '9') {
        port = -2;
        return;
    }
    int value = 0;
    auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), value);
    // The reader must reach the end of the text: "80a" stops at the letter and gives -2, as does
    // 65536, while 65535 passes.
    port = (ec == std::errc() && end == rest.data() + rest.size() && value <= 65535) ? value : -2;
}

}  // namespace

host_status listen_address_parse(std::string_view text, listen_address& out) {
    std::string_view name;
    int port = 0;
    split_authority(text, name, port);
    // Every failure returns before out is written, so the caller's address keeps its old value.
    if (port == -2)
        return status_failed("'" + std::string(text) + "' has no valid port (0 to 65535)");
    // The one name taken, and without a resolver: a socket listens on one address, and the
    // server's printed address and Host check want that address as a literal.
    bool localhost = lower(name) == "localhost" && text.front() != '[';
    if (!localhost && !is_ip_literal(name))
        return status_failed(
            "'" + std::string(name) +
            "' is neither an IP address (such as 127.0.0.1 or [::1]) nor localhost");
    out.host = localhost ? "127.0.0.1" : std::string(name);
    // Only -1 can still be negative here, because -2 has already returned.
    out.port = port < 0 ? 0 : port;
    return status_ok();
}

bool host_is_loopback(std::string_view ip) {
    unsigned char v4[4];
    unsigned char v6[16];
    if (is_ipv4(ip, v4)) return v4[0] == 127;
    static const unsigned char LOOPBACK6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Comparing bytes instead of text makes "0:0:0:0:0:0:0:1" equal to "::1".
    return is_ipv6(ip, v6) && std::memcmp(v6, LOOPBACK6, 16) == 0;
}

bool host_is_wildcard(std::string_view ip) {
    unsigned char v4[4];
    unsigned char v6[16];
    // The OR of the four bytes is zero only when each is zero, that is for 0.0.0.0.
    if (is_ipv4(ip, v4)) return (v4[0] | v4[1] | v4[2] | v4[3]) == 0;
    static const unsigned char ANY6[16] = {};
    return is_ipv6(ip, v6) && std::memcmp(v6, ANY6, 16) == 0;
}

std::string listen_address_authority(const listen_address& address) {
    // Among IP literals only IPv6 has a colon, so "::1" with port 8080 becomes "[::1]:8080".
    bool v6 = address.host.find(':') != std::string::npos;
    std::string host = v6 ? "[" + address.host + "]" : address.host;
    return host + ":" + std::to_string(address.port);
}

bool host_header_allowed(std::string_view header, const listen_address& address) {
    std::string_view name;
    int port = 0;
    split_authority(header, name, port);
    if (port == -2) return false;
    if (port == -1) port = 80;
    if (port != address.port) return false;
    std::string host = lower(name);
    if (host == "localhost") return true;
    if (!is_ip_literal(host)) return false;
    // Lowered on both sides because IPv6 hex digits may come in either case.
    if (host == lower(address.host)) return true;
    if (host_is_loopback(address.host)) return host_is_loopback(host);
    return host_is_wildcard(address.host);
}
