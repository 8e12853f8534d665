// The commands over stored runs, one row each: its name, its summary, how it opens the history,
// its options and its action. Every row reads its command line and opens the history the same way.
#ifndef KVDISKBENCH_STORED_RUN_COMMANDS_H
#define KVDISKBENCH_STORED_RUN_COMMANDS_H

#include <CLI/CLI.hpp>
#include <span>
#include <string>
#include <vector>

#include "history_store.h"
#include "render.h"

// What any of the commands was given, each taking the fields it declares.
struct stored_run_options {
    std::string history_file;        // empty: the default file
    std::vector<std::string> ids;    // run ids, as the parser has checked them
    std::string format;              // --format as typed, empty when not given
    std::string output;              // -o FILE, empty for standard output
    std::vector<std::string> paths;  // import's files and directories
    history_filter filter;           // fleet's choice of runs
    int keep_days = 0;               // prune's
    bool prune_all_labels = false;
    bool prune_vacuum = false;
    std::string baseline_round;  // fleet --baseline: each host against its run in this round
    // Set once the command line is read, before the history is opened.
    render_format chosen = render_format::json;
    bool fleet_text = false;  // fleet's own table for a terminal, which no other format is
};

struct stored_run_command {
    const char* name;
    const char* usage;    // its arguments in the program's --help, such as "ID ID"
    const char* brief;    // its line in the program's --help
    const char* summary;  // the first lines of its own --help
    void (*setup)(CLI::App& app, stored_run_options& options);
    // After the command line is read, before the history is opened: EXIT_DONE to go on, else the
    // exit code after a message. Null for none.
    int (*prepare)(stored_run_options& options) = nullptr;
    int (*act)(history_store& store, stored_run_options& options);
    history_access access = history_access::read;
    // A default history file that does not exist yet is no error: nothing is stored.
    bool none_without_file = false;
    // Its output goes to standard output unless -o names a file; a closed one refuses it at once.
    bool prints = true;
};

// history, show, compare, export, delete, import, fleet and prune.
std::span<const stored_run_command> stored_run_commands();

// The program's list of its commands, for its --help: the run, serve, then each row.
std::string commands_help();

// Reads args (program name, command name, then its own) and runs the command. Returns the exit
// code: EXIT_DONE, EXIT_FAILED when the history or a run cannot be read or written, EXIT_USAGE for
// a refused command line.
int stored_run_command_main(const stored_run_command& command,
                            const std::vector<std::string>& args);

// The command that word is a slip of the keyboard for ("hsitory"), or empty: for a directory that
// does not exist, named like a command.
std::string command_near(const std::string& word, const std::vector<std::string>& commands);

#endif
