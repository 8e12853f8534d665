// The command line of kvdiskbench, checked in full before anything starts.
#ifndef KVDISKBENCH_OPTIONS_H
#define KVDISKBENCH_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "setting_defaults.h"

struct cli_options {
    std::string dir = ".";
    int size_mib = DEFAULT_SIZE_MIB;
    int test_mask = DEFAULT_TEST_MASK;
    int duration_s = DEFAULT_DURATION_S;
    bool json = false;
    bool quiet = false;
    // What is kept of the run: passes, the record written to a file or printed, the history.
    int passes = DEFAULT_PASSES;
    std::string output;       // --output FILE, empty for none; its format comes from its name
    bool print_record = false;  // --format record: the run record on standard output
    bool no_save = false;
    std::string history_file;  // empty: the default place
    std::string label;         // --label: a name for the run, such as an inventory's host name
};

// Fills options from the arguments (UTF-8, program name first). Returns nothing when a benchmark
// should run, else the exit code to end with: 0 after --help or --version, EXIT_USAGE after a
// one-line refusal on standard error.
std::optional<int> options_parse(const std::vector<std::string>& args, cli_options& options);

#endif
