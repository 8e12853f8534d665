// The file that --output, export -o and fleet -o name. A regular file is replaced through a
// temporary file beside it, so that a failure leaves the earlier one as it was; a new one is
// created the same way. A character device, a FIFO or a terminal (and on Linux a name of one of
// this process's own descriptors, such as /dev/stdout) is written directly. Anything else is
// refused with its cause.
#ifndef KVDISKBENCH_OUTPUT_FILE_H
#define KVDISKBENCH_OUTPUT_FILE_H

#include <string>

#include "host_status.h"

// Whether path can take the output now, without writing anything that stays: ok, or why not
// ("'x' is a directory", "this user cannot create files in 'd': Permission denied").
host_status output_file_check(const std::string& path);

// Writes text to path; false with a message on standard error when that fails.
bool write_text_file(const std::string& path, const std::string& text);

#endif
