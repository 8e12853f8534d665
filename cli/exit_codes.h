// What kvdiskbench's exit code says, for every command.
#ifndef KVDISKBENCH_EXIT_CODES_H
#define KVDISKBENCH_EXIT_CODES_H

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
// Refused before anything started: a bad option, or a directory the benchmark cannot use.
constexpr int EXIT_USAGE = 2;
// kvdiskbench gate: a figure worse than its baseline (EXIT_FAILED's number; refusals and runs
// that could not measure are EXIT_USAGE), and a baseline that is missing or measured otherwise.
constexpr int EXIT_REGRESSION = 1;
constexpr int EXIT_NO_BASELINE = 3;
// After an interrupt, as a shell reports a process that the signal ended.
constexpr int exit_after_signal(int signal_number) {
    return 128 + signal_number;
}

#endif
