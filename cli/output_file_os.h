// The operating-system side of the output file: what a name leads to, whether this user may
// write there, a direct write, and the replacement through a folder held open. One definition
// per platform.
#ifndef KVDISKBENCH_OUTPUT_FILE_OS_H
#define KVDISKBENCH_OUTPUT_FILE_OS_H

#include <cstddef>
#include <string>

#include "output_file.h"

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
    foreign_link,    // a link (or a folder's link) that another user made: owner says who
    foreign_file,    // a file, FIFO or device that belongs to another user: owner says who
    link,            // a link where only a file may be (Windows: any reparse point)
};

struct output_target {
    output_kind kind = output_kind::unreachable;
    std::string path;    // the file to create, replace or open; a link's target for a link
    std::string parent;  // the directory that holds path
    int descriptor = -1;
    int error = 0;            // the system's error for unreachable
    unsigned long owner = 0;  // the user id for foreign_link and foreign_file
};

output_target os_output_target(const std::string& path);

// 0 when this user may write the target now, else the system's error; where names what the
// error is about (the directory, or the file).
int os_output_writable(const output_target& target, std::string& where);

// Writes all of text to a stream or a descriptor; 0 or the system's error. The errors are the
// ones that os_error_text (preflight_os.h) words.
int os_output_write(const output_target& target, const std::string& text);

// Why a replacement stopped: what the name had become (kind other than create and replace),
// the old file's size past the bound, or a step's system error.
struct replace_failure {
    output_kind kind = output_kind::create;
    unsigned long owner = 0;
    long long size = -1;  // the old file's size when it is past the bound
    int error = 0;
    const char* step = "";  // what failed with error: "reading it", "flushing it", ...
};

// Replaces (or creates) target.path with what make returns, through NAME.<random>.part in the
// same folder, flushed before it takes the name and the folder after. The name is looked at
// again through the open folder and refused unless it is missing or a regular file of this
// user's. With read_bound above 0 the old file is read first, never past that many bytes.
// Stale .part files of the same name and owner that no writer holds are removed first.
bool os_output_replace(const output_target& target, size_t read_bound, const output_text& make,
                       replace_failure& failure);

#endif
