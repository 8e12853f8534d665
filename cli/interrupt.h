// Ctrl-C and termination requests become a number that the poll loop reads, so the session can be
// cancelled through the library and its test file removed before the program exits.
#ifndef KVDISKBENCH_INTERRUPT_H
#define KVDISKBENCH_INTERRUPT_H

// Installs the handlers; from then on such a request no longer ends the process by itself.
void interrupt_install();

// 0 while no request has arrived, else the number of the first one (SIGINT or SIGTERM).
int interrupt_received();

#endif
