// Writing the output file: the rules for what a name may lead to, and the replacement through a
// temporary file.
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "output_file_os.h"
#include "preflight_os.h"
#include "utf8_path.h"

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Why the target cannot take the output, of the name itself; empty for the kinds that can.
std::string refusal(const output_target& target) {
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // here when a kind is added.
    switch (target.kind) {
        case output_kind::create:
        case output_kind::replace:
        case output_kind::stream:
        case output_kind::descriptor:
            return std::string();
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
        case output_kind::unreachable:
            // This kind alone is explained by the system's error, which is put into words after
            // the switch.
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

// Written under a temporary name beside the file and then renamed over it, so that a failure
// leaves nothing behind and a reader never sees half a file.
bool replace_file(const std::string& shown, const std::string& path, const std::string& text) {
    // Messages use shown, the name as the user typed it; path may be the file that a symbolic link
    // leads to.
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "kvdiskbench: cannot write %s: %s\n", quoted(shown).c_str(),
                     why.c_str());
    };
    std::random_device random;
    char suffix[32];
    // A dot, eight hex digits and ".part" make 14 characters, well within the buffer. The random
    // part makes it unlikely that two writers pick the same temporary name.
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
    fs::path target = utf8_path(path);
    fs::path part = utf8_path(path + suffix);
    // A stream reports failure only through its state. Clearing errno first means that a nonzero
    // value afterwards comes from the opening, and 0 selects the general text.
    errno = 0;
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    if (!file) {
        fail(errno != 0 ? std::strerror(errno) : "cannot create it");
        return false;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered bytes may reach the disk only at the flush or the close, so a full volume can show
    // up this late. Both come before the test of good(), so that an incomplete file is not renamed
    // over the old one.
    file.flush();
    file.close();
    // Copied at once, before later calls can change errno.
    int error = errno;
    std::error_code ec;
    if (file.good()) {
        fs::rename(part, target, ec);
        if (!ec) return true;
        fail(ec.message());
    } else {
        fail(error != 0 ? std::strerror(error) : "write error");
    }
    // Reached after a failed write and after a failed rename. The cause is already printed, so ec
    // can be reused and an error from the removal is ignored.
    fs::remove(part, ec);
    return false;
}

}  // namespace

host_status output_file_check(const std::string& path) {
    output_target target = os_output_target(path);
    // The kind is settled first: os_output_writable is asked only about targets that can take
    // output, and it fills where for the message.
    if (std::string why = refusal(target); !why.empty()) return status_failed(why);
    std::string where;
    if (int error = os_output_writable(target, where); error != 0)
        return status_failed(not_writable(target, where, error));
    return status_ok();
}

bool write_text_file(const std::string& path, const std::string& text) {
    // The name is looked up again even if output_file_check accepted it earlier, since what it
    // leads to may have changed during the run.
    output_target target = os_output_target(path);
    if (std::string why = refusal(target); !why.empty()) {
        std::fprintf(stderr, "kvdiskbench: cannot write %s: %s\n", quoted(path).c_str(),
                     why.c_str());
        return false;
    }
    // Only regular files go through the temporary file; renaming over a device or a FIFO would put
    // a plain file in its place. target.path is passed so that a symbolic link stays and the file
    // behind it is replaced.
    if (target.kind == output_kind::create || target.kind == output_kind::replace)
        return replace_file(path, target.path, text);
    if (int error = os_output_write(target, text); error != 0) {
        std::fprintf(stderr, "kvdiskbench: cannot write %s: %s\n", quoted(path).c_str(),
                     os_error_text(error).c_str());
        return false;
    }
    return true;
}
