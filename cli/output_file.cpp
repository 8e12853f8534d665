// Writing the output file: the rules for what a name may lead to, and how each refusal and
// failure of the replacement is worded.
#include "output_file.h"

#include <cstdio>

#include "output_file_os.h"
#include "preflight_os.h"

namespace {

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

std::string owned_by(unsigned long owner) {
    return "another user (uid " + std::to_string(owner) + ")";
}

// Why the target cannot take the output, of the name itself; empty for the kinds that can.
std::string refusal(const output_target& target, output_use use) {
    switch (target.kind) {
        case output_kind::create:
        case output_kind::replace:
            return std::string();
        case output_kind::stream:
        case output_kind::descriptor:
            if (use == output_use::any) return std::string();
            return "it is a FIFO, a device or a descriptor, not a regular file";
        case output_kind::directory:
            return "it is a directory; name a file in it";
        case output_kind::socket:
            return "it is a socket, not a file";
        case output_kind::block_device:
            return "it is a block device, not a file";
        case output_kind::other:
            return "it is not a file, a character device, a FIFO or a terminal";
        case output_kind::dangling_link:
            return "it is a symbolic link to no file";
        case output_kind::no_parent:
            return "no such directory: " + quoted(target.parent);
        case output_kind::parent_not_dir:
            return quoted(target.parent) + " is not a directory";
        case output_kind::foreign_link:
            return quoted(target.path) + " is a symbolic link that " + owned_by(target.owner) +
                   " made; it is not followed";
        case output_kind::foreign_file:
            return "it belongs to " + owned_by(target.owner) +
                   "; only this user's own files are written over";
        case output_kind::link:
            return "it is a link, which is not followed here";
        case output_kind::unreachable:
            break;
    }
    return "cannot look at it: " + os_error_text(target.error);
}

// The order goes from the general cause to the particular one: a read-only volume explains the
// failure whatever the kind is, and a descriptor has no folder to blame.
std::string not_writable(const output_target& target, const std::string& where, int error) {
    if (os_error_is_read_only(error)) return quoted(where) + " is on a volume mounted read-only";
    if (target.kind == output_kind::descriptor)
        return quoted(where) + " is not open for writing: " + os_error_text(error);
    // Tested before the kind, because replacing a file can fail in two places: where is the folder
    // when no file can be created in it, and the file itself when only the rename over it is
    // barred.
    if (where == target.parent)
        return "this user cannot create files in " + quoted(where) + ": " + os_error_text(error);
    if (target.kind == output_kind::replace)
        return "this user cannot replace " + quoted(where) + ": " + os_error_text(error);
    return "this user cannot write " + quoted(where) + ": " + os_error_text(error);
}

void say_cannot_write(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "kvdiskbench: cannot write %s: %s\n", quoted(path).c_str(), why.c_str());
}

std::string mib(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// What the name had become when the replacement looked again, or the step that failed.
std::string failure_text(const output_target& target, const replace_failure& failure,
                         size_t bound) {
    if (failure.size >= 0)
        return "the file there is " + mib(failure.size) + ", more than the " +
               mib(static_cast<long long>(bound)) + " such a file may be; it was left as it was";
    if (failure.kind == output_kind::unreachable && failure.step[0] != '\0')
        return std::string(failure.step) + ": " + os_error_text(failure.error);
    output_target now = target;
    now.kind = failure.kind;
    now.owner = failure.owner;
    now.error = failure.error;
    std::string why = refusal(now, output_use::file);
    return why.empty() ? "it changed while it was written" : why;
}

bool replace(const std::string& shown, const output_target& target, size_t bound,
             const output_text& make) {
    replace_failure failure;
    if (os_output_replace(target, bound, make, failure)) return true;
    say_cannot_write(shown, failure_text(target, failure, bound));
    return false;
}

}  // namespace

host_status output_file_check(const std::string& path, output_use use) {
    output_target target = os_output_target(path);
    if (std::string why = refusal(target, use); !why.empty()) return status_failed(why);
    std::string where;
    if (int error = os_output_writable(target, where); error != 0)
        return status_failed(not_writable(target, where, error));
    return status_ok();
}

bool write_text_file(const std::string& path, const std::string& text) {
    output_target target = os_output_target(path);
    if (std::string why = refusal(target, output_use::any); !why.empty()) {
        say_cannot_write(path, why);
        return false;
    }
    if (target.kind == output_kind::create || target.kind == output_kind::replace)
        return replace(path, target, 0, [&](const std::string&) { return text; });
    if (int error = os_output_write(target, text); error != 0) {
        say_cannot_write(path, os_error_text(error));
        return false;
    }
    return true;
}

bool rewrite_text_file(const std::string& path, size_t bound, const output_text& make) {
    output_target target = os_output_target(path);
    if (std::string why = refusal(target, output_use::file); !why.empty()) {
        say_cannot_write(path, why);
        return false;
    }
    return replace(path, target, bound, make);
}
