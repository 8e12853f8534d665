// The checks before starting, in the order a person would look: the directory, the right to
// write there, what already sits at the test file's path, room for the file, unbuffered I/O.
#include "preflight.h"

#include <cstdio>

#include "preflight_os.h"
#include "setting_limits.h"
#include "text.h"

namespace {

// Decides whether a benchmark may start in a directory and, after a failure, looks again for what
// the directory shows as the cause. preflight_check runs its checks in a fixed order and returns
// at the first that fails, with the message put in by refuse. The text helpers share one
// convention: an empty string means no objection, anything else is the message for the user.
// run_claim_take and run_claim_release bracket a whole run, whereas the check itself takes the
// claim for a moment. failure_context and fill_failure_cause work from the paths and the size that
// preflight_check stored in its result.
constexpr int LOCK_POLL_MS = 50;

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Divides as a double, so that a part of a MiB survives: 1,572,864 bytes come out as 1.5 and not
// as 1.
std::string mib(uint64_t bytes) {
    return fixed(static_cast<double>(bytes) / (1 << 20), 1) + " MiB";
}

// Both callers deal with missing and regular entries before they ask for a name, so the closing
// text serves entry_kind::other. The cases are spelled out without a default, which lets a
// compiler point here when a kind is added.
const char* kind_name(entry_kind kind) {
    switch (kind) {
        case entry_kind::directory:
            return "a directory";
        case entry_kind::symlink:
            return "a symbolic link";
        case entry_kind::fifo:
            return "a FIFO";
        case entry_kind::socket:
            return "a socket";
        case entry_kind::device:
            return "a device";
        case entry_kind::missing:
        case entry_kind::regular:
        case entry_kind::other:
            break;
    }
    return "not a regular file";
}

// Takes the result by value and hands it back, so the paths and the size filled in so far stay in
// a refused result beside the message.
preflight_result refuse(preflight_result result, std::string why) {
    result.refused = true;
    result.message = std::move(why);
    return result;
}

// Links are followed, so a symbolic link that leads to a directory passes. The kind missing covers
// three situations that the error tells apart: 0 for an entry that is not there, a path component
// that is a file, and any other failure to look, which is reported with the system's text.
std::string check_directory(const std::string& dir) {
    entry_info entry = os_entry(dir, true);
    if (entry.kind == entry_kind::directory) return std::string();
    if (entry.kind == entry_kind::missing && entry.error == 0)
        return "no such directory: " + quoted(dir);
    if (entry.kind == entry_kind::missing && os_error_is_not_directory(entry.error))
        return "not a directory: " + quoted(dir) + " (a part of the path is a file)";
    if (entry.kind == entry_kind::missing)
        return "cannot look at " + quoted(dir) + ": " + os_error_text(entry.error);
    if (entry.kind == entry_kind::regular) return "not a directory: " + quoted(dir) + " is a file";
    return std::string("not a directory: ") + quoted(dir) + " is " + kind_name(entry.kind);
}

std::string in_use(const std::string& test_file) {
    return "the test file " + quoted(test_file) +
           " is in use by another run; wait for that run to end or choose another directory";
}

// Takes the claim and gives it up at once, so the answer holds for that moment and reserves
// nothing; run_claim_take is what keeps a second run out. The handle starts at -1 and is released
// whatever the state.
claim_state claim_test(const std::string& dir) {
    intptr_t handle = -1;
    int error = 0;
    claim_state state = os_claim_take(dir, handle, error);
    os_claim_release(handle);
    return state;
}

// Waits a little for a lock that a run killed a moment ago still holds.
std::string check_not_in_use(const std::string& test_file) {
    int error = 0;
    // Tries first and checks the time after, so a free lock costs no wait and a last try follows
    // the last sleep. With a step of 50 ms and a limit of 3000 ms that makes 61 tries and 60
    // sleeps. The count is of time slept, not of time spent in the tries.
    for (int waited = 0;; waited += LOCK_POLL_MS) {
        lock_state state = os_try_lock(test_file, error);
        if (state == lock_state::free) return std::string();
        // Waiting is meant for a lock that is about to go; a file that cannot be opened is refused
        // at once.
        if (state == lock_state::unopenable)
            return "the existing test file " + quoted(test_file) +
                   " cannot be opened by this user: " + os_error_text(error);
        if (waited >= PREFLIGHT_LOCK_WAIT_MS) break;
        os_sleep_ms(LOCK_POLL_MS);
    }
    return in_use(test_file);
}

}  // namespace

// The two paths are filled in before the first check, so a refused result carries them too.
// Messages about the directory quote dir as it was typed, those about the test file its full path.
preflight_result preflight_check(const std::string& dir, int size_mib) {
    preflight_result result;
    result.full_dir = os_absolute(dir);
    result.test_file = os_join(result.full_dir, TEST_FILE_NAME);

    if (std::string why = check_directory(dir); !why.empty()) return refuse(result, why);
    if (int error = os_dir_writable(dir); error != 0) {
        if (os_error_is_read_only(error))
            return refuse(
                result,
                quoted(dir) + " is on a volume mounted read-only: no file can be created there");
        return refuse(result, "this user cannot create files in " + quoted(dir) + ": " +
                                  os_error_text(error));
    }

    // Just held refuses here. On a file system that cannot hold a claim the check goes on, and the
    // lock on an existing test file is tried further down.
    if (claim_test(dir) == claim_state::held) return refuse(result, in_use(result.test_file));

    // The link is not followed here, unlike for the directory: a symbolic link at this path is
    // refused as a link, whatever it points to.
    entry_info existing = os_entry(result.test_file, false);
    if (existing.kind == entry_kind::missing && existing.error != 0)
        return refuse(result, "cannot look at " + quoted(result.test_file) + ": " +
                                  os_error_text(existing.error));
    if (existing.kind != entry_kind::missing && existing.kind != entry_kind::regular)
        return refuse(result, quoted(result.test_file) + " is " + kind_name(existing.kind) +
                                  ", not a regular file; remove it or choose another directory");
    // Another user's file in a folder that others may write (/tmp): what a run writes into it,
    // that user could read or change, and the run could not remove it after.
    if (existing.kind == entry_kind::regular && existing.foreign)
        return refuse(result, "the existing test file " + quoted(result.test_file) +
                                  " belongs to another user (" + existing.owner +
                                  "); ask them to remove it, or choose another directory");
    // The lock is tried after the kind and the owner have been settled, so a FIFO, a device or
    // another user's file is never opened for it.
    if (existing.kind == entry_kind::regular) {
        if (std::string why = check_not_in_use(result.test_file); !why.empty())
            return refuse(result, why);
    }

    // The run truncates an existing test file first, so the room it takes counts as free.
    uint64_t file_bytes = static_cast<uint64_t>(size_mib) << 20;
    result.file_bytes = file_bytes;
    // A missing test file adds 0 to the free bytes. For a 1024 MiB test file the run needs 1032
    // MiB: with 700 MiB free and an old file occupying 400 MiB, 1100 MiB are usable and the check
    // passes. A file system that reports no size skips the comparison.
    space_info space = os_free_space(dir);
    uint64_t usable = space.free_bytes + existing.allocated;
    if (space.known && usable < file_bytes + PREFLIGHT_MARGIN_BYTES)
        return refuse(result, "not enough free space in " + quoted(dir) + ": the run needs " +
                                  mib(file_bytes + PREFLIGHT_MARGIN_BYTES) + " (the " +
                                  std::to_string(size_mib) + " MiB test file and " +
                                  mib(PREFLIGHT_MARGIN_BYTES) + " to spare), " + mib(usable) +
                                  " free");

    std::string engines;
    if (int error = os_request_engines(engines); error != 0)
        return refuse(result, "the kernel refuses both ways of queueing requests (" + engines +
                                  "): " + os_error_text(error));

    int error = 0;
    // Creating a file can still fail here although os_dir_writable returned 0, so the read-only
    // case is worded again. The states stay apart because they ask different things of the user:
    // another file system for refused, access for uncreatable, a look at the error for failed.
    switch (os_direct_probe(dir, error)) {
        case probe_state::accepted:
            break;
        case probe_state::refused:
            return refuse(result, "the file system under " + quoted(dir) +
                                      " refuses unbuffered I/O, which the measurement needs");
        case probe_state::uncreatable:
            if (os_error_is_read_only(error))
                return refuse(
                    result, quoted(dir) +
                                " is on a volume mounted read-only: no file can be created there");
            return refuse(result,
                          "cannot create files in " + quoted(dir) + ": " + os_error_text(error));
        case probe_state::failed:
            return refuse(result,
                          "a trial write in " + quoted(dir) + " failed: " + os_error_text(error));
    }
    return result;
}

// Both taken and unsupported give an empty text, so an empty answer does not prove that a claim is
// held. The claim lasts until run_claim_release, which the caller must call when the run ends.
std::string run_claim_take(const std::string& dir, run_claim& claim) {
    int error = 0;
    if (os_claim_take(dir, claim.handle, error) != claim_state::held) return std::string();
    return in_use(os_join(os_absolute(dir), TEST_FILE_NAME));
}

// The handle goes back to -1 so that a second release does not pass on a number the system may
// have given to something else by then.
void run_claim_release(run_claim& claim) {
    os_claim_release(claim.handle);
    claim.handle = -1;
}

// Tries the lock once, without the wait of check_not_in_use, and looks at the directory by its
// absolute path.
std::string failure_context(const preflight_result& checked) {
    int error = 0;
    if (os_try_lock(checked.test_file, error) == lock_state::held) return in_use(checked.test_file);
    space_info space = os_free_space(checked.full_dir);
    if (!space.known) return std::string();
    return mib(space.free_bytes) + " free in " + quoted(checked.full_dir) + " now";
}

namespace {

// A whole number of MiB, as os_space_probe asks, and half of PREFLIGHT_MARGIN_BYTES: where the
// reported space passes the comparison below, it has room for this trial.
constexpr uint64_t SPACE_PROBE_BYTES = 4ULL << 20;

}  // namespace

// Goes from what can be read off the directory to what needs a trial write, and returns the first
// cause that fits. A held lock gives an empty text because failure_context has the words for that
// case.
std::string fill_failure_cause(const preflight_result& checked) {
    int error = 0;
    if (os_try_lock(checked.test_file, error) == lock_state::held) return std::string();
    // The library leaves another user's file as it found it.
    entry_info there = os_entry(checked.test_file, false);
    if (there.kind == entry_kind::regular && there.foreign)
        return "another user (" + there.owner + ") put a file at " + quoted(checked.test_file) +
               " after this run's checks; nothing was written into it, and it is left as it is";
    const std::string& dir = checked.full_dir;
    space_info space = os_free_space(dir);
    // Compares the free bytes alone, without adding an existing file's share as preflight_check
    // does. Unknown space leaves the question to the trial write.
    if (space.known && space.free_bytes < checked.file_bytes + PREFLIGHT_MARGIN_BYTES)
        return "the volume is full: " + mib(space.free_bytes) + " free in " + quoted(dir) +
               ", and the " + mib(checked.file_bytes) + " test file needs " +
               mib(checked.file_bytes + PREFLIGHT_MARGIN_BYTES);
    // Room that is reported but cannot be written: a quota, or a file system that counts its
    // space otherwise. The library's file is gone by now, so a trial write of a few of its blocks
    // tells.
    bool flushing = false;
    error = os_space_probe(dir, SPACE_PROBE_BYTES, flushing);
    // The library has one text for every failed write or flush; a device that fails the trial
    // the same way is what failed the test file.
    if (os_error_is_io(error))
        return std::string("the device answered a ") + (flushing ? "flush" : "write") +
               " of the test file with an I/O error (" + os_error_name(error) +
               "): a trial write of " + mib(SPACE_PROBE_BYTES) + " in " + quoted(dir) +
               " fails the same way" + (flushing ? " at its flush" : "");
    // The reported free space is added when it is known, since it contradicts the failed write and
    // would otherwise puzzle the reader.
    if (os_error_is_no_space(error))
        return "the volume is full: a trial write of " + mib(SPACE_PROBE_BYTES) + " in " +
               quoted(dir) + " fails (" + os_error_text(error) + ")" +
               (space.known ? ", though " + mib(space.free_bytes) + " are reported free" : "");
    // Needs both a failed trial and a directory that now refuses new files; the text shown is the
    // trial's error. A trial that failed for some other reason gives no cause.
    if (error != 0 && os_dir_writable(dir) != 0)
        return "no file can be created in " + quoted(dir) + " now: " + os_error_text(error);
    return std::string();
}
