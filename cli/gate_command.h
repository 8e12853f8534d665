// "kvdiskbench gate": judges a run against a baseline, measuring DIR first or taking a stored run.
#ifndef KVDISKBENCH_GATE_COMMAND_H
#define KVDISKBENCH_GATE_COMMAND_H

#include <string>
#include <vector>

// The arguments start with the program name and "gate". Returns EXIT_DONE (no regression),
// EXIT_REGRESSION, EXIT_USAGE (refused, or the run could not measure), EXIT_NO_BASELINE, or the
// code of an interrupt.
int gate_command(const std::vector<std::string>& args);

#endif
