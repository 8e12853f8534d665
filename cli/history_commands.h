// The commands over stored runs: history, show, compare, export and delete.
#ifndef KVDISKBENCH_HISTORY_COMMANDS_H
#define KVDISKBENCH_HISTORY_COMMANDS_H

#include <string>
#include <vector>

// True when the first argument after the program name is one of the commands.
bool history_command_named(const std::vector<std::string>& args);

// Runs the command; returns the exit code: 0, 1 when the history or the run cannot be read, 2 for
// a refused option.
int history_command_main(const std::vector<std::string>& args);

// The command that word is a slip of the keyboard for ("hsitory"), or empty: for a directory that
// does not exist, named like a command.
std::string command_near(const std::string& word);

#endif
