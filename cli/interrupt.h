// Ctrl-C and termination requests become a number that the poll loop reads, so the session can be
// cancelled through the library and its test file removed before the program exits.
#ifndef KVDISKBENCH_INTERRUPT_H
#define KVDISKBENCH_INTERRUPT_H

#include <string>

// Installs the handlers; from then on such a request no longer ends the process by itself.
void interrupt_install();

// 0 while no request has arrived, else the number of the first one (SIGINT, SIGTERM or SIGHUP).
int interrupt_received();

// False for a hangup: the terminal is gone, so nobody can ask a second time.
bool interrupt_can_repeat(int number);

// A second request (Ctrl-C or SIGTERM after the first) ends the process at once, with exit code
// 128 plus its number, after writing this text to standard error: a cancel can wait on a device
// that does not answer, and the person asking twice wants out.
void interrupt_set_last_words(const std::string& text);

// The same requests taken synchronously, for a program whose own threads must never see them
// (serve; on Windows the console's Ctrl-C, Ctrl-Break and closed window, the last one a hangup).
// interrupt_block is called before any other thread exists, so that every
// later thread has them blocked too; interrupt_wait waits up to timeout_ms and returns the
// request's number, or 0. A second request counts as interrupt_can_repeat says.
void interrupt_block();
int interrupt_wait(int timeout_ms);

#endif
