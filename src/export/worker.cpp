// The benchmark worker: prepares the test file, runs the chosen tests in catalogue order, ends the
// session.
#include <atomic>

#include "catalogue.h"
#include "json_text.h"
#include "session.h"

namespace {

// Writes the one error text of the session; the caller stores state 5 after it.
void set_error(bench_session& s, const char* text, const char* label, const int32_t* oserr) {
    text_out out = text_begin(s.error, sizeof s.error);
    text_put(out, text);
    text_put(out, label);
    if (oserr) {
        text_put(out, " (os error ");
        text_put_int(out, *oserr);
        text_put(out, ")");
    }
}

// How long a failing session waits for its finished tests to be read before state 5, whose error
// report holds no rows, hides them. A host polls far more often than this.
constexpr uint32_t ROWS_READ_WAIT_MS = 2000;
constexpr uint32_t ROWS_READ_POLL_MS = 5;

uint32_t result_reads(bench_session& s) {
    return std::atomic_ref<uint32_t>(s.result_reads).load(std::memory_order_acquire);
}

// A test that fails right after another finished would otherwise end the session before any
// host poll could see the finished one's figures.
void wait_for_rows_read(bench_session& s, uint32_t reads_at_done) {
    for (uint32_t waited = 0; waited < ROWS_READ_WAIT_MS; waited += ROWS_READ_POLL_MS) {
        if (result_reads(s) != reads_at_done || db_load(s.cancel) != 0) return;
        db_sleep_ms(ROWS_READ_POLL_MS);
    }
}

// Runs every test that test_mask chooses; returns the final state.
int32_t run_chosen_tests(bench_session& s) {
    bool finished_any = false;
    uint32_t reads_at_done = 0;
    for (int32_t i = 0; i < BENCH_TESTS; ++i) {
        if (((s.test_mask >> i) & 1) == 0) continue;
        if (db_load(s.cancel) != 0) return DISKBENCH_CANCELLED;
        db_store(s.test_index, i);
        bench_test row = TESTS[i];
        row.duration_ms = s.duration_ms;
        db_store(s.live_mbps, 0.0);

        int32_t oserr = 0;
        db_file* f = db_file_open(s.path, row.is_read == 0 ? 1 : 0, 1, &oserr);
        if (!f) {
            if (finished_any) wait_for_rows_read(s, reads_at_done);
            set_error(s, "open failed for ", TEST_LABELS[i], &oserr);
            return DISKBENCH_ERROR;
        }
        int32_t rc = db_run_test(f, s.file_size, &row, &s.cancel, &s.live_mbps, &s.results[i]);
        // A step on the count itself, so that every report counted after it sees this test's
        // figures; taken at once, so that a host reading them meanwhile is rarely counted as one
        // that has not.
        uint32_t reads_now =
            std::atomic_ref<uint32_t>(s.result_reads).fetch_add(0, std::memory_order_acq_rel);
        db_file_close(f);
        if (rc == DB_CANCELLED) return DISKBENCH_CANCELLED;
        if (rc != DB_FINISHED) {
            if (finished_any) wait_for_rows_read(s, reads_at_done);
            set_error(s, "I/O error during ", TEST_LABELS[i], nullptr);
            return DISKBENCH_ERROR;
        }
        if (db_load(s.results[i].done) == 0) continue;
        finished_any = true;
        reads_at_done = reads_now;
    }
    return DISKBENCH_DONE;
}

}  // namespace

void bench_thread(void* arg) {
    bench_session& s = *static_cast<bench_session*>(arg);
    db_store_release(s.state, int32_t{DISKBENCH_PREPARING});
    db_store(s.test_index, int32_t{-1});

    int32_t final_state;
    int32_t rc = db_file_fill(s.path, s.file_size, &s.cancel, &s.prep_pct);
    if (rc == DB_CANCELLED) {
        final_state = DISKBENCH_CANCELLED;
    } else if (rc != DB_FINISHED) {
        s.file_foreign = rc == DB_REFUSED ? 1 : 0;
        set_error(s, "failed to create test file (disk full or access denied)", "", nullptr);
        final_state = DISKBENCH_ERROR;
    } else {
        db_store_release(s.state, int32_t{DISKBENCH_RUNNING});
        final_state = run_chosen_tests(s);
    }
    // Release: a host that sees state 5 also sees the whole error text.
    db_store_release(s.state, final_state);
    // Another user's file was never this session's to remove.
    if (s.file_foreign == 0) db_file_delete(s.path);
}
