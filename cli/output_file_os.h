// The operating-system side of the output file: what a name leads to, whether this user may
// write there, and a direct write. One definition per platform.
#ifndef KVDISKBENCH_OUTPUT_FILE_OS_H
#define KVDISKBENCH_OUTPUT_FILE_OS_H

#include <string>

enum class output_kind {
    create,      // nothing there yet, in a directory that exists
    replace,     // a regular file
    stream,      // a character device, a FIFO or a terminal
    descriptor,  // one of this process's own open descriptors (/dev/stdout, /dev/fd/N)
    directory,
    socket,
    block_device,
    other,           // none of the kinds above
    dangling_link,   // a symbolic link to nothing
    no_parent,       // the directory it would go in does not exist
    parent_not_dir,  // what it would go in is not a directory
    unreachable,     // it could not be looked at: error says why (a loop of links, no access)
};

struct output_target {
    output_kind kind = output_kind::unreachable;
    std::string path;    // the file to create, replace or open; a link's target for a link
    std::string parent;  // the directory that holds path
    int descriptor = -1;
    int error = 0;  // the system's error for unreachable
};

output_target os_output_target(const std::string& path);

// 0 when this user may write the target now, else the system's error; where names what the
// error is about (the directory, or the file).
int os_output_writable(const output_target& target, std::string& where);

// Writes all of text to a stream or a descriptor; 0 or the system's error. The errors are the
// ones that os_error_text (preflight_os.h) words.
int os_output_write(const output_target& target, const std::string& text);

#endif
