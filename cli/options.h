// The command line of kvdiskbench, checked in full before anything starts.
#ifndef KVDISKBENCH_OPTIONS_H
#define KVDISKBENCH_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "render.h"
#include "setting_defaults.h"
#include "test_catalogue.h"

struct cli_options {
    std::string dir = ".";
    int size_mib = DEFAULT_SIZE_MIB;
    int test_mask = DEFAULT_TEST_MASK;
    int duration_s = DEFAULT_DURATION_S;
    bool json = false;
    bool quiet = false;
    // What is kept of the run: passes, the record written to a file or printed, the history.
    int passes = DEFAULT_PASSES;
    int until_steady = 0;  // --until-steady [MAX]: at most this many passes, then passes is MAX
    std::string output;    // -o, --output FILE, empty for none
    // --format, else the output's name: the format of the --output file, or of what is printed
    // instead of the table when there is none.
    render_format format = render_format::json;
    bool print_format =
        false;  // --format without --output: the run printed in format, not the table
    bool no_save = false;
    std::string history_file;  // empty: the default place
    std::string label;         // --label: a name for the run, such as an inventory's host name
    std::string round;         // --round: the fleet round the run belongs to
    std::string textfile;      // --textfile DIR: the folder of the metrics file, empty for none
};

// Fills options from the arguments (UTF-8, program name first). Returns nothing when a benchmark
// should run, else the exit code to end with: 0 after --help or --version, EXIT_USAGE after a
// one-line refusal on standard error.
std::optional<int> options_parse(const std::vector<std::string>& args, cli_options& options);

#endif
