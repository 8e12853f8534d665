/* kelvoran-diskbench: a storage benchmark that a host program embeds.
 *
 * The host starts a session on a directory; the library prepares a test file
 * there, runs the chosen tests in a worker thread of its own and deletes the
 * file at the end. The host polls the state and two JSON reports, and frees
 * the session when it is done with it. Up to four sessions exist at once.
 *
 * Calls of diskbench_start and diskbench_free come from one host thread at a
 * time; a diskbench_free of an id that another thread is freeing waits for that
 * one to finish and then does nothing. diskbench_status, diskbench_cancel and
 * diskbench_version may be called from any thread at any time. The two report
 * functions may be called from any thread while the session is claimed, but
 * not by two threads at once for the same report of the same session, and a
 * report call must have returned before its session is freed: the text lives
 * in the session.
 * All texts are NUL-terminated UTF-8. */
#ifndef KELVORAN_DISKBENCH_H
#define KELVORAN_DISKBENCH_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(KELVORAN_DISKBENCH_BUILD)
#define DISKBENCH_API __declspec(dllexport)
#else
#define DISKBENCH_API __declspec(dllimport)
#endif
#elif defined(KELVORAN_DISKBENCH_BUILD)
#define DISKBENCH_API __attribute__((visibility("default")))
#else
#define DISKBENCH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Session states, as diskbench_status returns them and the reports show them. */
enum {
    DISKBENCH_IDLE = 0,      /* claimed, worker not yet begun */
    DISKBENCH_PREPARING = 1, /* writing the test file */
    DISKBENCH_RUNNING = 2,   /* running the chosen tests */
    DISKBENCH_DONE = 3,      /* every chosen test ran */
    DISKBENCH_CANCELLED = 4,
    DISKBENCH_ERROR = 5 /* the result report carries the error text */
};

/* Test mask bits, in catalogue order: the read test of each pair, then its write test. */
enum {
    DISKBENCH_SEQ1M_Q8T1_READ = 0x01,
    DISKBENCH_SEQ1M_Q8T1_WRITE = 0x02,
    DISKBENCH_SEQ1M_Q1T1_READ = 0x04,
    DISKBENCH_SEQ1M_Q1T1_WRITE = 0x08,
    DISKBENCH_RND4K_Q32T1_READ = 0x10,
    DISKBENCH_RND4K_Q32T1_WRITE = 0x20,
    DISKBENCH_RND4K_Q1T1_READ = 0x40,
    DISKBENCH_RND4K_Q1T1_WRITE = 0x80
};

/* The four test pairs in catalogue order, as XX(NAME, RANDOM, BLOCK_BYTES, QUEUE_DEPTH): pair r
 * holds test 2r, its read test, and test 2r + 1, its write test, chosen by mask bits 1 << 2r
 * and 1 << (2r + 1). NAME is the pair's row name in the result report; RANDOM is 1 for random
 * offsets, 0 for sequential ones. Each test runs on one thread. */
#define DISKBENCH_PAIR_MAP(XX)      \
    XX("SEQ1M Q8T1", 0, 1048576, 8) \
    XX("SEQ1M Q1T1", 0, 1048576, 1) \
    XX("RND4K Q32T1", 1, 4096, 32)  \
    XX("RND4K Q1T1", 1, 4096, 1)

/* The name of the test file that a session creates in its directory. */
#define DISKBENCH_TEST_FILE_NAME "kvdiskbench.tmp"

/* What diskbench_start accepts, and how many of each there are. */
enum {
    DISKBENCH_TEST_COUNT = 8,   /* tests in the catalogue, mask bits 0 to 7 */
    DISKBENCH_PAIR_COUNT = 4,   /* rows of the result report */
    DISKBENCH_ALL_TESTS = 0xFF, /* the mask of every test */
    DISKBENCH_SESSIONS_MAX = 4,
    DISKBENCH_DIR_BYTES_MAX = 959,
    DISKBENCH_FILE_SIZE_MB_MIN = 64,
    DISKBENCH_FILE_SIZE_MB_MAX = 32768,
    DISKBENCH_DURATION_MS_MIN = 1000,
    DISKBENCH_DURATION_MS_MAX = 60000
};

/* Starts a session: the test file "kvdiskbench.tmp" of file_size_mb MiB (64 to
 * 32768) in dir (1 to 959 bytes), then each test chosen by test_mask (1 to 255)
 * for duration_ms (1000 to 60000): the limits that the constants above name.
 * Returns the session id 0 to 3, -1 for an invalid argument, -2 when four
 * sessions are claimed, -3 when the worker thread cannot be started. A
 * missing or full directory is not detected here: the session ends in
 * DISKBENCH_ERROR. */
DISKBENCH_API int32_t diskbench_start(const char* dir, int32_t file_size_mb, int32_t test_mask,
                                      int32_t duration_ms);

/* The session's state (DISKBENCH_IDLE to DISKBENCH_ERROR), or -1 for an id
 * that names no claimed session. */
DISKBENCH_API int32_t diskbench_status(int32_t id);

/* Asks the session to stop and returns at once. Ignored for a bad id and for
 * a session that has already ended.
 *
 * While the worker waits in the library's own waits, the session reaches
 * DISKBENCH_CANCELLED within about 4.5 s, even when the device answers none of
 * the requests in flight: the cancel is seen within 200 ms, then requests in
 * flight get up to 2 s and, cancelled, up to 2 s more. In the preparation it is
 * seen after the 4 MiB write under way and the flush.
 *
 * Where the operating system itself holds the worker, nothing reaches it until
 * the device answers: a preparation write or flush that does not return; on
 * Linux with kernel AIO (where io_uring is refused), the teardown of the test's
 * requests, which waits for every one of them; an io_uring submission that the
 * device's queue cannot take. The session then stays in its state until the
 * device answers. */
DISKBENCH_API void diskbench_cancel(int32_t id);

/* Cancels the session, waits for its worker to end, deletes the test file and
 * releases the id. Ignored for a bad id; a second call does nothing, and one
 * made while another thread frees the same id returns once that one has.
 *
 * It waits without a time limit: where the operating system holds the worker
 * (see diskbench_cancel), it returns once the device answers, and everything
 * is released then. With io_uring, a request that the device had not finished
 * when its test ended keeps its buffer allocated for the life of the process,
 * since the kernel may still write into it. */
DISKBENCH_API void diskbench_free(int32_t id);

/* The library's version text, "1.0.0". Static; never NULL. */
DISKBENCH_API const char* diskbench_version(void);

/* JSON progress report of the session: state, current test, live MB/s and
 * percentage. For a bad id, {"error":"bad id"}. Never NULL; the text stays
 * valid until the next diskbench_progress call for the same id, and is cleared
 * when a later session claims the id. Numbers always use a decimal point,
 * whatever the process locale. */
DISKBENCH_API const char* diskbench_progress(int32_t id);

/* JSON result report (one row per test pair) or, in DISKBENCH_ERROR, the error
 * report {"state":5,"error":"..."}. For a bad id, {"error":"bad id"}. Never
 * NULL; valid until the next diskbench_result call for the same id.
 *
 * The error report holds no rows, so a host keeps each test's figures from a
 * result report read while the session runs. A test that fails after another
 * has finished keeps the session running until a result report has been read
 * since that one finished (up to 2 s, or until cancelled), so that a host that
 * reads it when tests_done changes always has the finished tests. */
DISKBENCH_API const char* diskbench_result(int32_t id);

#ifdef __cplusplus
}
#endif

#endif
