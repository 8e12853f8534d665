// The commands over stored runs: history, show, compare, export and delete.
#ifndef KVDISKBENCH_HISTORY_COMMANDS_H
#define KVDISKBENCH_HISTORY_COMMANDS_H

#include <string>
#include <vector>

// Runs the command that args[1] names; returns the exit code: 0, 1 when the history or the run cannot be read, 2 for
// a refused option.
int history_command_main(const std::vector<std::string>& args);

// The command that word is a slip of the keyboard for ("hsitory"), or empty: for a directory that
// does not exist, named like a command.
std::string command_near(const std::string& word, const std::vector<std::string>& commands);

#endif
