// The JSON progress report, result report, error report and bad-id reply.
#include "reports.h"

#include <atomic>

#include "catalogue.h"
#include "json_text.h"
#include "kelvoran/diskbench.h"

namespace {

// Turns one session's shared state into JSON text. The exported calls look up a claimed session
// and hand it to a report builder, which loads the state with acquire first and then appends piece
// by piece into a buffer inside the session record. The returned pointer therefore shows new text
// once the same report is made again or the slot is started anew, while the reply for a bad id is
// static and touches no session.
constexpr char BAD_ID[] = "{\"error\":\"bad id\"}";
constexpr size_t REPORT_CAP = sizeof(bench_session::result_json);
// A row is only begun while at least this much of the buffer is left.
constexpr size_t ROW_LIMIT = REPORT_CAP - 9;

// Preparation fills the first 10 percent and the tests share the other 90: half prepared gives 5,
// and 3 of 8 tests done give 3 * 90.0 / 8 + 10 = 43.75. The double factor keeps the division from
// truncating.
double progress_percent(int32_t state, double prep_pct, int32_t tests_done, int32_t tests_total) {
    double pct = 0.0;
    if (state == DISKBENCH_PREPARING)
        pct = prep_pct * 0.1;
    else if (tests_total > 0)
        pct = tests_done * 90.0 / tests_total + 10.0;
    if (state == DISKBENCH_DONE) pct = 100.0;
    return pct;
}

// The side is the key prefix, so "read" yields read_done, read_mbps and so on. Every key starts
// with a comma, so a member must already stand before it. Figures are loaded one by one and may
// come from different moments of a running test.
void put_figures(text_out& out, const char* side, const bench_result& r) {
    text_put(out, ",\"");
    text_put(out, side);
    text_put(out, "_done\":");
    text_put_int(out, db_load(r.done));
    text_put(out, ",\"");
    text_put(out, side);
    text_put(out, "_mbps\":");
    text_put_fixed(out, db_load(r.mbps), 2);
    text_put(out, ",\"");
    text_put(out, side);
    text_put(out, "_iops\":");
    text_put_fixed(out, db_load(r.iops), 1);
    text_put(out, ",\"");
    text_put(out, side);
    text_put(out, "_lat_us\":");
    text_put_fixed(out, db_load(r.lat_us), 1);
}

}  // namespace

const char* session_progress_report(bench_session& s) {
    int32_t state = db_load_acquire(s.state);
    int32_t tests_total = 0, tests_done = 0;
    for (int32_t i = 0; i < BENCH_TESTS; ++i) {
        // Bit i chooses test i: a mask of 5 counts tests 0 and 2.
        if (((s.test_mask >> i) & 1) == 0) continue;
        ++tests_total;
        if (db_load(s.results[i].done) != 0) ++tests_done;
    }
    int32_t test_index = db_load(s.test_index);
    // Stays empty before the first test: the unsigned cast turns index -1 into a huge value, which
    // fails the range check.
    const char* current = "";
    if (state == DISKBENCH_PREPARING)
        current = "Preparing test file";
    else if (static_cast<uint32_t>(test_index) < BENCH_TESTS)
        current = TEST_LABELS[test_index];
    // Loaded once, so that prep_pct and percent in one report agree.
    double prep_pct = db_load(s.prep_pct);

    text_out out = text_begin(s.progress_json, sizeof s.progress_json);
    text_put(out, "{\"state\":");
    text_put_int(out, state);
    text_put(out, ",\"current_test\":\"");
    text_put(out, current);
    text_put(out, "\",\"test_index\":");
    text_put_int(out, test_index);
    text_put(out, ",\"tests_total\":");
    text_put_int(out, tests_total);
    text_put(out, ",\"tests_done\":");
    text_put_int(out, tests_done);
    text_put(out, ",\"live_mbps\":");
    text_put_fixed(out, db_load(s.live_mbps), 1);
    text_put(out, ",\"prep_pct\":");
    text_put_fixed(out, prep_pct, 1);
    text_put(out, ",\"percent\":");
    text_put_fixed(out, progress_percent(state, prep_pct, tests_done, tests_total), 1);
    text_put(out, "}");
    return s.progress_json;
}

const char* session_result_report(bench_session& s) {
    char scratch[2048];
    int32_t state = db_load_acquire(s.state);
    if (state == DISKBENCH_ERROR) {
        // The acquire above pairs with the worker's release of state 5: the text is whole.
        json_escape(s.error, scratch, 512);
        text_out out = text_begin(s.result_json, REPORT_CAP);
        text_put(out, "{\"state\":");
        text_put_int(out, state);
        text_put(out, ",\"error\":\"");
        text_put(out, scratch);
        text_put(out, "\"}");
        return s.result_json;
    }

    // Counted before the rows are read: an increment that comes after the worker's own step on
    // the count (which follows a finished test) acquires it, so this report carries that test.
    std::atomic_ref<uint32_t>(s.result_reads).fetch_add(1, std::memory_order_acq_rel);
    json_escape(s.dir, scratch, sizeof scratch);
    text_out head = text_begin(s.result_json, REPORT_CAP);
    text_put(head, "{\"state\":");
    text_put_int(head, state);
    text_put(head, ",\"version\":\"");
    text_put(head, BENCH_VERSION);
    text_put(head, "\",\"file_size_mb\":");
    text_put_int(head, s.file_size_mb);
    text_put(head, ",\"duration_ms\":");
    text_put_int(head, s.duration_ms);
    text_put(head, ",\"dir\":\"");
    text_put(head, scratch);
    text_put(head, "\",\"results\":[");
    size_t len = head.len;

    // Lengths are counted as if nothing was cut, so a cut row stops the rows that follow.
    // A row per pair: the catalogue's read test and the write test after it.
    constexpr int32_t ROWS = BENCH_TESTS / 2;
    for (int32_t r = 0; r < ROWS; ++r) {
        text_out row = text_at(s.result_json, REPORT_CAP, len);
        text_put(row, "{\"test\":\"");
        text_put(row, TESTS[2 * r].name);
        text_put(row, "\"");
        put_figures(row, "read", s.results[2 * r]);
        put_figures(row, "write", s.results[2 * r + 1]);
        text_put(row, "}");
        len += row.len;
        if (len > ROW_LIMIT || r == ROWS - 1) break;
        s.result_json[len] = ',';
        s.result_json[len + 1] = '\0';
        ++len;
    }
    text_out tail = text_at(s.result_json, REPORT_CAP, len);
    text_put(tail, "]}");
    return s.result_json;
}

const char* diskbench_progress(int32_t id) {
    bench_session* s = session_claimed(id);
    return s ? session_progress_report(*s) : BAD_ID;
}

const char* diskbench_result(int32_t id) {
    bench_session* s = session_claimed(id);
    return s ? session_result_report(*s) : BAD_ID;
}
