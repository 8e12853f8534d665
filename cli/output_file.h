// The file that --output, export -o, fleet -o, gate --junit and --textfile name. A regular file
// is replaced through a temporary file beside it, so that a failure leaves the earlier one as it
// was; a new one is created the same way. A character device, a FIFO or a terminal (and on Linux
// a name of one of this process's own descriptors, such as /dev/stdout) is written directly.
// A link or a file of another user is neither followed nor replaced, and anything else is
// refused with its cause.
#ifndef KVDISKBENCH_OUTPUT_FILE_H
#define KVDISKBENCH_OUTPUT_FILE_H

#include <cstddef>
#include <functional>
#include <string>

#include "host_status.h"

// What a name may lead to: anything writable, or a regular file only (the metrics textfile,
// which another program reads from its folder).
enum class output_use { any, file };

// Whether path can take the output now, without writing anything that stays: ok, or why not
// ("'x' is a directory", "this user cannot create files in 'd': Permission denied").
host_status output_file_check(const std::string& path, output_use use = output_use::any);

// Writes text to path; false with a message on standard error when that fails.
bool write_text_file(const std::string& path, const std::string& text);

// The new text, made from the old file's bytes (empty when there was none).
using output_text = std::function<std::string(const std::string& old)>;

// Replaces the regular file at path with what make returns from the file's old bytes, read
// through the same checks as the write and never past bound bytes; false after a message.
bool rewrite_text_file(const std::string& path, size_t bound, const output_text& make);

#endif
