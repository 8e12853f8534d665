// The web host needs cpp-httplib, which this platform's build does not have.
#include <cstdio>

#include "exit_codes.h"
#include "options.h"
#include "serve_command.h"

int serve_command(const std::vector<std::string>&) {
    std::fprintf(stderr, "kvdiskbench: serve is not available in this build (the web host is "
                         "built for Linux only)\n");
    return EXIT_USAGE;
}
