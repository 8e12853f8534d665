// The checks a host makes before it starts a benchmark, so that a directory the library cannot use
// is refused with its real cause and nothing is created in it.
#ifndef KVDB_HOST_PREFLIGHT_H
#define KVDB_HOST_PREFLIGHT_H

#include <cstdint>
#include <string>

// Room asked for beyond the test file: the file system's own bookkeeping for it. A volume with
// less than the file's size plus this margin free is refused.
constexpr uint64_t PREFLIGHT_MARGIN_BYTES = 8ULL << 20;

// How long a lock on the test file may stay held before the file counts as in use: the lock of a
// process killed during a run goes only when the kernel has dropped that process's last
// reference to the file, which may come a little after the process is gone.
constexpr int PREFLIGHT_LOCK_WAIT_MS = 3000;

struct preflight_result {
    bool refused = false;     // the benchmark may not start
    std::string message;      // why it was refused; empty when it was not
    std::string full_dir;     // the directory as an absolute path (as typed when that fails)
    std::string test_file;    // full path of the test file in that directory
    uint64_t file_bytes = 0;  // the test file's size
};

// Runs every check on dir for a test file of size_mib MiB; creates nothing that it leaves behind.
// The message names the cause in plain words, fit for any host.
preflight_result preflight_check(const std::string& dir, int size_mib);

// The claim that a run holds on its directory from its start to its end, all its passes included:
// the library leaves its test file unlocked between tests and between passes, and a second run in
// the same directory must be refused in those gaps as well.
struct run_claim {
    intptr_t handle = -1;
};

// Takes the claim on dir: an empty text when taken, or when the file system cannot hold a claim
// (the test file's own locks still guard the preparation there); else why the run may not start.
std::string run_claim_take(const std::string& dir, run_claim& claim);
void run_claim_release(run_claim& claim);

// What the host can add about a failure's cause beside the library's own text: that another run
// holds the test file (the library's words for that are those of a full disk), else the free
// space that remains in the directory; empty when there is nothing to add.
std::string failure_context(const preflight_result& checked);

// The one cause of a preparation that failed, which the library's words leave open (a full disk
// or a refused access, and a failed write or flush alike), as the directory shows it now: a full
// volume, a device that answers a write or a flush with an I/O error, or files that may no longer
// be created there. Empty when none is seen, or when another run holds the test file.
std::string fill_failure_cause(const preflight_result& checked);

#endif
