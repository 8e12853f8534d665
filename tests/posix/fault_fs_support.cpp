// Starts, drives and stops kvdb_faultfs.
#include "fault_fs_support.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

// tmpfs keeps the backing side quick, so that the time goes to the faults.
std::unique_ptr<TestDir> backing_dir() {
    struct statfs fs;
    if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC)
        return std::make_unique<TestDir>("/dev/shm");
    return std::make_unique<TestDir>();
}

}  // namespace

FaultFs::FaultFs() : backing_(backing_dir()) {
    if (std::strlen(KV_FAULTFS) == 0) {
        why_not_ = "built without libfuse3";
        return;
    }
    if (geteuid() != 0) {
        why_not_ = "mounting the fault file system needs root";
        return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why_not_ = "no /dev/fuse";
        return;
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        why_not_ = "no pipes";
        return;
    }
    std::string backing = backing_->utf8(), mount = mount_.utf8();
    pid_ = fork();
    if (pid_ == 0) {
        // dup2 clears close-on-exec on the copies, so the child keeps just these two pipe ends. An
        // inherited write end of its own input would hide the end of input that the destructor
        // relies on.
        dup2(in[0], 0);
        dup2(out[1], 1);
        execl(KV_FAULTFS, "kvdb_faultfs", backing.c_str(), mount.c_str(), nullptr);
        _exit(127);
    }
    close(in[0]);
    // With this end closed here, a child that exits before answering (127 when execl fails) gives
    // read_line an end of file and an empty line instead of a hang.
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    std::string first = read_line();
    if (first != "ready") {
        why_not_ = "the fault file system did not mount: " + first;
        return;
    }
    mounted_ = true;
}

FaultFs::~FaultFs() {
    if (to_ >= 0) close(to_);  // the end of its input: it answers what it holds and unmounts
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (from_ >= 0) close(from_);
    if (mounted_) umount2(mount_.utf8().c_str(), MNT_DETACH);
}

// Reads one byte at a time so that nothing past the newline is taken from the pipe; end of file or
// an error returns what came before it.
std::string FaultFs::read_line() {
    std::string line;
    char c;
    while (read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

int FaultFs::command(const std::string& line) {
    std::string text = line + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
    std::string answer = read_line();
    if (answer.rfind("ok ", 0) != 0) return -1;
    // The count follows the three characters of "ok ", so "ok 3" returns 3.
    return std::stoi(answer.substr(3));
}
