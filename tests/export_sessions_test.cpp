// The session table as a host drives it: argument checks, slot claiming and reuse, bad ids, free.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "export_host.h"
#include "fault.h"

using host::Session;

namespace {

// Status answers -1 for a slot nobody holds, so this passes only while the calling test has no
// claimed session alive.
void expect_no_slot_claimed() {
    for (int32_t id = 0; id < 4; ++id) EXPECT_EQ(diskbench_status(id), -1) << "slot " << id;
}

}  // namespace

// Each limit is tried on both sides, for example 63 and 64 MB or 255 and 256 for the mask, with
// the other arguments valid, so a wrong answer points at one check.
TEST(StartArguments, BoundsAreCheckedAndRefusalsClaimNothing) {
    TestDir dir;
    // A directory that does not exist: accepted starts fail at once, in their worker.
    const std::string absent = dir.file("absent");
    // The slash makes the padding a name below the missing directory, so the long paths cannot
    // exist either and their accepted starts fail in the same way.
    const std::string prefix = absent + "/";
    struct Case {
        const char* what;
        const char* dir;
        int32_t mb, mask, ms;
        bool accepted;
    };
    const std::string ascii959 = host::text_of_bytes(prefix, "d", 959);
    const std::string ascii960 = host::text_of_bytes(prefix, "d", 960);
    // Three-byte characters show that the limit counts bytes: 960 bytes hold far fewer than 960
    // characters and must still be refused. Where the last whole character does not fit,
    // text_of_bytes pads with 'a', so no sequence is cut.
    const std::string euro959 = host::text_of_bytes(prefix, "\xe2\x82\xac", 959);
    const std::string euro960 = host::text_of_bytes(prefix, "\xe2\x82\xac", 960);
    const std::string e_acute959 = host::text_of_bytes(prefix, "\xc3\xa9", 959);
    const std::string e_acute960 = host::text_of_bytes(prefix, "\xc3\xa9", 960);
    // text_of_bytes never shortens its prefix, so a very long temporary directory would give a
    // longer text; these checks stop the test before it tries the wrong length.
    for (const std::string* s : {&ascii959, &euro959, &e_acute959}) ASSERT_EQ(s->size(), 959u);
    for (const std::string* s : {&ascii960, &euro960, &e_acute960}) ASSERT_EQ(s->size(), 960u);
    const char* d = absent.c_str();
    const Case cases[] = {
        {"NULL dir", nullptr, 64, 1, 1000, false},
        {"empty dir", "", 64, 1, 1000, false},
        {"size 63", d, 63, 1, 1000, false},
        {"size 32769", d, 32769, 1, 1000, false},
        {"size 0", d, 0, 1, 1000, false},
        {"size -64", d, -64, 1, 1000, false},
        {"size INT_MIN", d, INT_MIN, 1, 1000, false},
        {"mask 0", d, 64, 0, 1000, false},
        {"mask 256", d, 64, 256, 1000, false},
        {"mask -1", d, 64, -1, 1000, false},
        {"duration 999", d, 64, 1, 999, false},
        {"duration 60001", d, 64, 1, 60001, false},
        {"duration -1000", d, 64, 1, -1000, false},
        {"960 bytes", ascii960.c_str(), 64, 1, 1000, false},
        {"960 bytes of 3-byte characters", euro960.c_str(), 64, 1, 1000, false},
        {"960 bytes of 2-byte characters", e_acute960.c_str(), 64, 1, 1000, false},
        {"NULL dir before a bad size", nullptr, 0, 0, 0, false},
        {"size 64", d, 64, 1, 1000, true},
        {"size 32768", d, 32768, 1, 1000, true},
        {"mask 1", d, 64, 1, 1000, true},
        {"mask 255", d, 64, 255, 1000, true},
        {"duration 1000", d, 64, 1, 1000, true},
        {"duration 60000", d, 64, 1, 60000, true},
        {"959 bytes", ascii959.c_str(), 64, 1, 1000, true},
        {"959 bytes of 3-byte characters", euro959.c_str(), 64, 1, 1000, true},
        {"959 bytes of 2-byte characters", e_acute959.c_str(), 64, 1, 1000, true},
    };
    for (const Case& c : cases) {
        // The session is freed at the end of each turn, which is why every accepted start can
        // expect slot 0 again.
        Session id(diskbench_start(c.dir, c.mb, c.mask, c.ms));
        if (c.accepted) {
            EXPECT_EQ(id, 0) << c.what;
            // Waiting for the error also keeps the large cases cheap: with no directory to write
            // to, neither 32768 MB nor 60000 ms is ever spent.
            EXPECT_EQ(host::wait_final(id), DISKBENCH_ERROR) << c.what;
        } else {
            EXPECT_EQ(id, -1) << c.what;
            expect_no_slot_claimed();
        }
    }
    EXPECT_FALSE(host::exists(absent));
}

TEST(Slots, FourAreClaimedLowestFirstAndStayClaimedUntilFreed) {
    TestDir dir;
    const std::string absent = dir.file("absent");
    // Session can be neither copied nor moved, so the vector holds pointers; they keep all four
    // slots claimed until the test ends.
    std::vector<std::unique_ptr<Session>> sessions;
    for (int32_t want = 0; want < 4; ++want) {
        sessions.push_back(std::make_unique<Session>(absent.c_str(), 0x01));
        EXPECT_EQ(sessions.back()->id(), want);
        EXPECT_GE(diskbench_status(want), DISKBENCH_IDLE);  // never -1 right after a start
    }
    {
        // A full table answers -2, distinct from the -1 for bad arguments.
        Session fifth(absent.c_str(), 0x01);
        EXPECT_EQ(fifth, -2);
    }
    for (int32_t id = 0; id < 4; ++id) EXPECT_EQ(host::wait_final(id), DISKBENCH_ERROR);
    {
        // An ended session keeps its slot so that its report can still be read; only a free gives
        // the slot back.
        Session after_all_ended(absent.c_str(), 0x01);
        EXPECT_EQ(after_all_ended, -2);
    }

    // The Session in the vector still holds id 1 and frees it again when the test ends, which
    // relies on a repeated free being harmless.
    diskbench_free(1);
    EXPECT_EQ(diskbench_status(1), -1);
    EXPECT_STREQ(diskbench_progress(1), host::BAD_ID);
    diskbench_free(1);  // a second free does nothing
    EXPECT_EQ(diskbench_status(0), DISKBENCH_ERROR);
    EXPECT_EQ(diskbench_status(2), DISKBENCH_ERROR);
    // Slot 1 is now the only free one, so the start must land there and not after the last slot.
    Session reused(absent.c_str(), 0x02);
    EXPECT_EQ(reused, 1);
    EXPECT_EQ(host::wait_final(reused), DISKBENCH_ERROR);
    // The reused slot reports its own session, not the one that held it before.
    EXPECT_EQ(host::progress(reused)["tests_total"], 1);
    EXPECT_EQ(host::result(reused)["state"], 5);
}

TEST(Slots, BadAndFreedIdsAreRefusedByEveryFunction) {
    TestDir dir;
    Session kept(dir.file("absent").c_str(), 0x01);
    Session freed(dir.file("absent").c_str(), 0x01);
    ASSERT_EQ(kept, 0);
    ASSERT_EQ(freed, 1);
    EXPECT_EQ(host::wait_final(kept), DISKBENCH_ERROR);
    diskbench_free(freed);
    // The pointer is kept as well as the text, because the loop below compares addresses.
    const char* reply = diskbench_progress(-1);
    EXPECT_STREQ(reply, host::BAD_ID);
    host::json j = host::parse(reply);
    EXPECT_TRUE(j.contains("error") && !j.contains("state"));
    // -1 and 4 lie just outside the slots 0 to 3, the INT values are the extremes, and 1 is in
    // range but already freed.
    for (int32_t id : {-1, 4, 5, INT_MAX, INT_MIN, 1}) {
        EXPECT_EQ(diskbench_status(id), -1) << id;
        diskbench_cancel(id);
        diskbench_free(id);
        EXPECT_EQ(diskbench_progress(id), reply) << id;  // the one constant reply
        EXPECT_EQ(diskbench_result(id), reply) << id;
    }
    // The cancels and frees on bad ids must not have touched the neighbour in slot 0.
    EXPECT_EQ(diskbench_status(kept), DISKBENCH_ERROR);
    EXPECT_EQ(host::result(kept)["error"], host::PREP_FAILED);
}

TEST(Slots, WorkerThatCannotStartLeavesTheSlotFree) {
    TestDir dir;
    int64_t live = db_live_allocations();
    // The fault is armed around this one start only; the later start needs a working thread to get
    // its slot.
    db_fault_arm(DB_FAULT_THREAD, 1);
    // The directory is a real one, so the missing test file below shows that nothing was prepared,
    // not that nothing could be.
    Session refused(dir.utf8().c_str(), 0x01);
    db_fault_arm(DB_FAULT_THREAD, 0);
    EXPECT_EQ(refused, -3);
    expect_no_slot_claimed();
    EXPECT_EQ(db_live_allocations(), live);
    EXPECT_FALSE(host::exists(dir.file("kvdiskbench.tmp")));
    Session next(dir.file("absent").c_str(), 0x01);
    EXPECT_EQ(next, 0);
}

TEST(Slots, FreeWaitsForTheWorkerAndRemovesTheFile) {
    for (int32_t reached : {DISKBENCH_PREPARING, DISKBENCH_RUNNING}) {
        TestDir dir;
        const std::string file = dir.file("kvdiskbench.tmp");
        int64_t live = db_live_allocations();
        // A plain id is used instead of a Session because the moment of the free is what is
        // tested.
        int32_t id = diskbench_start(dir.utf8().c_str(), 64, 0x01, 1000);
        ASSERT_EQ(id, 0);
        // The state can move on between two polls, so the wait accepts the wanted state or a later
        // one.
        EXPECT_TRUE(host::wait_for([&] { return diskbench_status(id) >= reached; }));
        // The checks that follow do not poll, so they hold only if the free returns after the
        // worker has ended and the file is gone.
        diskbench_free(id);
        // The thread record, the open file and the run's buffers are all released by now.
        EXPECT_EQ(db_live_allocations(), live) << "freed in state " << reached;
        EXPECT_FALSE(host::exists(file));
        EXPECT_EQ(diskbench_status(id), -1);
        EXPECT_STREQ(diskbench_result(id), host::BAD_ID);
    }
}

// Two host threads freeing one id at the same moment: the worker is joined once, and each call
// returns only when the file is gone and the slot is free.
TEST(Slots, FreeOfOneIdFromTwoThreadsAtOnce) {
    TestDir dir;
    const std::string file = dir.file("kvdiskbench.tmp");
    const int64_t live = db_live_allocations();
    // The overlap of the two frees differs from run to run; repeating it gives more orders a
    // chance to occur.
    for (int round = 0; round < 40; ++round) {
        int32_t id = diskbench_start(dir.utf8().c_str(), 64, 0x01, 1000);
        ASSERT_EQ(id, 0);
        ASSERT_TRUE(host::wait_for([&] { return diskbench_status(id) >= DISKBENCH_PREPARING; }));
        std::atomic<int> ready{0};
        std::atomic<int> returned{0};
        std::atomic<int> left_behind{0};
        auto free_it = [&] {
            ready.fetch_add(1);
            // Each thread spins until both have arrived, so that the two calls start as close
            // together as possible.
            while (ready.load() < 2) {
            }
            diskbench_free(id);
            // Each thread looks right after its own call, so the one that comes second must also
            // have waited for the clean-up. No new start can blur this, as the next round begins
            // after both joins.
            if (host::exists(file) || diskbench_status(id) != -1) left_behind.fetch_add(1);
            returned.fetch_add(1);
        };
        std::thread a(free_it);
        std::thread b(free_it);
        // Joining straight away would hang the test along with a stuck free, so the return of both
        // is awaited with a deadline first.
        bool ended = host::wait_for([&] { return returned.load() == 2; });
        if (!ended) {
            // A caller stuck in the library: nothing after this could use the slot.
            a.detach();
            // Destroying a std::thread that is still joinable terminates the process, so both are
            // detached before FAIL leaves the test.
            b.detach();
            FAIL() << "hang: " << returned.load() << " of 2 frees returned in round " << round;
        }
        a.join();
        b.join();
        EXPECT_EQ(left_behind.load(), 0) << "round " << round;
    }
    // One comparison covers all rounds: a single record leaked per round would show here as 40.
    EXPECT_EQ(db_live_allocations(), live);
    EXPECT_FALSE(host::exists(file));
}

TEST(Version, IsTheStaticTextThatTheResultReportCarries) {
    const char* v = diskbench_version();
    EXPECT_STREQ(v, "1.0.0");
    // On char pointers EXPECT_EQ compares addresses, so this asks for the same text object on each
    // call, not just equal words.
    EXPECT_EQ(diskbench_version(), v);
    TestDir dir;
    Session id(dir.utf8().c_str(), 0x01);
    // Cancelling at once spares the full run; a cancelled session must still give a result report
    // with the version.
    diskbench_cancel(id);
    EXPECT_EQ(host::wait_final(id), DISKBENCH_CANCELLED);
    EXPECT_EQ(host::result(id)["version"], "1.0.0");
    EXPECT_STREQ(diskbench_version(), "1.0.0");
}
