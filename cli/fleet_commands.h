// kvdiskbench import and kvdiskbench fleet: records from many hosts into the history, and the
// hosts side by side.
#ifndef KVDISKBENCH_FLEET_COMMANDS_H
#define KVDISKBENCH_FLEET_COMMANDS_H

#include <string>
#include <vector>

int fleet_command_main(const std::vector<std::string>& args);

#endif
