// What the host needs to know about its terminal, and its arguments as UTF-8; one file per
// platform.
#ifndef KVDISKBENCH_CONSOLE_H
#define KVDISKBENCH_CONSOLE_H

#include <cstdio>
#include <string>
#include <vector>

// True when the stream is an interactive terminal.
bool console_is_terminal(std::FILE* stream);

// True when escape sequences for colour reach the terminal behind the stream as colour.
bool console_can_colour(std::FILE* stream);

// The width of the terminal behind the stream in characters, 0 when it cannot be told.
int console_columns(std::FILE* stream);

// False when standard output is closed: a result printed there would go nowhere, or into a file
// that the run opened in its place.
bool console_stdout_usable();

// Makes UTF-8 text (the "µs" of the table) print as such.
void console_use_utf8();

// The program's arguments as UTF-8 texts, program name first.
std::vector<std::string> console_utf8_arguments(int argc, char** argv);

#endif
