// Reading a command's arguments with CLI11, the same way for every command.
#ifndef KVDISKBENCH_COMMAND_LINE_H
#define KVDISKBENCH_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What a refusal says; by default CLI11's own text.
using parse_words = std::function<std::string(const CLI::ParseError&)>;

// Parses the arguments that follow the first `skip` (the program name, and the command's name
// when there is one). Returns nothing when the command goes on, else its exit code: 0 once
// --help or --version is printed, EXIT_USAGE after "NAME: why (see --help)" on standard error.
std::optional<int> command_line_parse(CLI::App& app, const std::vector<std::string>& args,
                                      size_t skip, const std::string& name,
                                      const parse_words& words = nullptr);

// The one declaration of --history-file, for every command that keeps or reads runs: the run,
// serve and the commands over stored runs. Empty means the default file.
void history_file_option(CLI::App& app, std::string& path);

// Says "name: why (see --help)" on standard error, as a refused command line does, and gives
// EXIT_USAGE to return: for a refusal that the parser could not see, such as two options that
// disagree.
int command_refused(const std::string& name, const std::string& why);

// Says "kvdiskbench: message" on standard error and gives EXIT_FAILED to return.
int command_failed(const std::string& message);

#endif
