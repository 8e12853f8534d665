// Lines typed on standard input, for serve's "Enter prints a fresh link".
#ifndef KVDISKBENCH_STDIN_LINES_H
#define KVDISKBENCH_STDIN_LINES_H

#include <functional>

// Calls on_line for each line, from a thread of its own, until the input ends. The thread is
// never joined: a read that waits for the terminal cannot be called off, and the process may
// end under it, so on_line must check that what it uses still exists.
void stdin_lines_follow(std::function<void()> on_line);

#endif
