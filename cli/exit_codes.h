// What kvdiskbench's exit code says, for every command.
#ifndef KVDISKBENCH_EXIT_CODES_H
#define KVDISKBENCH_EXIT_CODES_H

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
// Refused before anything started: a bad option, or a directory the benchmark cannot use.
constexpr int EXIT_USAGE = 2;
// After an interrupt, as a shell reports a process that the signal ended.
constexpr int exit_after_signal(int signal_number) {
    return 128 + signal_number;
}

#endif
