// The benchmark worker: prepares the test file, runs the chosen tests in catalogue order, ends the
// session.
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

// Runs every test that test_mask chooses; returns the final state.
int32_t run_chosen_tests(bench_session& s) {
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
            set_error(s, "open failed for ", TEST_LABELS[i], &oserr);
            return DISKBENCH_ERROR;
        }
        int32_t rc = db_run_test(f, s.file_size, &row, &s.cancel, &s.live_mbps, &s.results[i]);
        db_file_close(f);
        if (rc == DB_CANCELLED) return DISKBENCH_CANCELLED;
        if (rc != DB_FINISHED) {
            set_error(s, "I/O error during ", TEST_LABELS[i], nullptr);
            return DISKBENCH_ERROR;
        }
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
