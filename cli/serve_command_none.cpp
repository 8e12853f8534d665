// A build without the web host.
#include <cstdio>

#include "exit_codes.h"
#include "options.h"
#include "serve_command.h"

int serve_command(const std::vector<std::string>&) {
    std::fprintf(stderr, "kvdiskbench: serve is not available in this build (the web host is "
                         "left out of it)\n");
    return EXIT_USAGE;
}
