// "kvdiskbench serve": the benchmark as a local web page.
#ifndef KVDISKBENCH_SERVE_COMMAND_H
#define KVDISKBENCH_SERVE_COMMAND_H

#include <string>
#include <vector>

// Its line in the program's --help.
constexpr const char* SERVE_BRIEF = "the benchmark as a web page on this machine";

// The arguments start with the program name and "serve". Returns the exit code.
int serve_command(const std::vector<std::string>& args);

#endif
