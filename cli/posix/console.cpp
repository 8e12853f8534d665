// Terminal queries on Linux: the terminal already speaks UTF-8 and arguments are passed as bytes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "console.h"

bool console_is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

bool console_can_colour(std::FILE* stream) {
    // An unset TERM or the value "dumb" rules out colour even on a terminal.
    const char* term = std::getenv("TERM");
    return console_is_terminal(stream) && term != nullptr && std::strcmp(term, "dumb") != 0;
}

int console_columns(std::FILE* stream) {
    struct winsize size = {};
    // The query fails for a pipe or a regular file, so 0 means that the width is not known.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool console_stdout_usable() {
    // F_GETFD fails when the descriptor is closed; a stdout redirected to a file or a pipe still
    // counts as usable.
    return fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

void console_use_utf8() {}

std::vector<std::string> console_utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}
