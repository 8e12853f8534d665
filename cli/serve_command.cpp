// Options, the start-up lines, the links on request and the wait for Ctrl-C or SIGTERM around the
// web server.
#include "serve_command.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "access_token.h"
#include "browser_open.h"
#include "command_line.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "options.h"
#include "setting_limits.h"
#include "stdin_lines.h"
#include "web_server.h"

namespace {

constexpr int SIGNAL_WAIT_MS = 100;

CLI::Validator address_text() {
    auto check = [](std::string& text) {
        listen_address address;
        return listen_address_parse(text, address).error;
    };
    return CLI::Validator(check, "");
}

// A link carries a one-time code, never the token, and in the fragment, which a browser sends
// neither in the request nor in a Referer.
std::string page_link(const std::string& authority, const std::string& code) {
    return "http://" + authority + "/#code=" + code;
}

// The server as the terminal's reader thread sees it: gone once the server closes.
struct link_source {
    std::mutex lock;
    web_server* server = nullptr;
    std::string authority;
};

// Prints "Open URL" with a fresh code; false when the generator gave none.
bool print_link(web_server* server, const std::string& authority) {
    std::string code = web_server_new_code(server);
    if (code.empty()) {
        std::fprintf(stderr,
                     "kvdiskbench serve: the system's random generator gave no code for a link\n");
        return false;
    }
    std::printf("Open %s\n", page_link(authority, code).c_str());
    std::fflush(stdout);
    return true;
}

// The start-up lines: the warning off loopback, the first link, where the runs are kept. False
// when no link could be made.
bool announce(web_server* server, const std::string& authority, const listen_address& bound) {
    if (!host_is_loopback(bound.host)) {
        std::fprintf(stderr,
                     "kvdiskbench serve: warning: %s is not a loopback address. Anyone who can "
                     "reach this port and has the token can run benchmarks that write to any "
                     "directory this user may write.\n",
                     authority.c_str());
    }
    if (!print_link(server, authority)) return false;
    std::fprintf(
        stderr,
        "kvdiskbench serve: listening on %s; each link opens the page once, Enter prints a "
        "fresh one; Ctrl-C stops.\n",
        authority.c_str());
    host_status history = web_server_history_state(server);
    if (!history.ok())
        std::fprintf(stderr, "kvdiskbench serve: runs will not be kept: %s\n",
                     history.error.c_str());
    return true;
}

// Hands the desktop's browser a link with a code of its own, so that the printed link still
// opens the page in another browser.
browser_handoff open_browser(web_server* server, const std::string& authority) {
    auto no_browser = [](const std::string& why) {
        std::fprintf(stderr,
                     "kvdiskbench serve: no browser could be opened: %s; open the link above\n",
                     why.c_str());
    };
    std::string code = web_server_new_code(server);
    if (code.empty()) {
        no_browser("the system's random generator gave no code for its link");
        return browser_handoff();
    }
    return browser_open(page_link(authority, code), no_browser);
}

// Closing waits for the benchmark's session, which a device that does not answer can hold; a
// second request meanwhile ends the program at once.
int close_server(web_server* server, browser_handoff& handoff) {
    if (web_server_running(server))
        std::fprintf(stderr, "kvdiskbench serve: stopping; the running benchmark is cancelled.\n");
    else
        std::fprintf(stderr, "kvdiskbench serve: stopping.\n");
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        web_server_close(server);
        closed.store(true);
    });
    while (!closed.load()) {
        int again = interrupt_wait(SIGNAL_WAIT_MS);
        if (again != 0 && interrupt_can_repeat(again) && !closed.load()) {
            std::fprintf(stderr,
                         "kvdiskbench serve: interrupted again: ending without waiting for the "
                         "benchmark; its test file %s may be left in its directory\n",
                         TEST_FILE_NAME);
            browser_handoff_remove(handoff);
            std::_Exit(exit_after_signal(again));
        }
    }
    closer.join();
    browser_handoff_remove(handoff);
    std::fprintf(stderr, "kvdiskbench serve: stopped.\n");
    return EXIT_DONE;
}

}  // namespace

int serve_command(const std::vector<std::string>& args) {
    CLI::App app(
        "Serves the benchmark as a web page on this machine: settings, a live run, the history. "
        "It prints a link to open, which opens the page once; Enter prints a fresh one.",
        "kvdiskbench serve");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string listen_text = "127.0.0.1:0";
    bool open = false;
    web_server_config config;
    app.add_option(
           "--listen", listen_text,
           "IP address (or localhost, which is 127.0.0.1) and port to listen on; port 0 takes a "
           "free one")
        ->type_name("ADDR:PORT")
        ->check(address_text())
        ->capture_default_str();
    app.add_flag("--open", open, "Open the page in the desktop's browser");
    history_file_option(app, config.history_path);
    if (std::optional<int> end = command_line_parse(app, args, 2, "kvdiskbench serve")) return *end;

    listen_address_parse(listen_text, config.listen);
    config.token = access_token_new();
    if (config.token.empty()) {
        std::fprintf(stderr, "kvdiskbench serve: the system's random generator gave no token\n");
        return EXIT_FAILED;
    }
    interrupt_block();
    web_server* server = nullptr;
    host_status opened = web_server_open(config, server);
    if (!opened.ok()) {
        std::fprintf(stderr, "kvdiskbench serve: %s\n", opened.error.c_str());
        return EXIT_FAILED;
    }
    listen_address bound = web_server_address(server);
    std::string authority = listen_address_authority(bound);
    if (!announce(server, authority, bound)) {
        web_server_close(server);
        return EXIT_FAILED;
    }
    // The terminal's reader prints links until the server closes.
    auto links = std::make_shared<link_source>();
    links->server = server;
    links->authority = authority;
    stdin_lines_follow([links] {
        std::lock_guard<std::mutex> hold(links->lock);
        if (links->server != nullptr) print_link(links->server, links->authority);
    });
    browser_handoff handoff;
    if (open) handoff = open_browser(server, authority);

    while (interrupt_wait(SIGNAL_WAIT_MS) == 0) {
    }
    {
        std::lock_guard<std::mutex> hold(links->lock);
        links->server = nullptr;
    }
    return close_server(server, handoff);
}
