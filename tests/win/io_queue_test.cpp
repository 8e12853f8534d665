// Overlapped requests through the completion port: slots and byte counts, timeouts, refusals,
// failed completions, cancellation, and a close that must keep memory the system may still use.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fault.h"
#include "win_internal.h"
#include "win_support.h"

namespace {

constexpr uint32_t BLOCK = 4096;

// One aligned block per slot, released with its scope.
struct SlotBuffers {
    explicit SlotBuffers(int n) : p(n) {
        for (void*& b : p) b = db_aligned_alloc(BLOCK);
    }
    ~SlotBuffers() {
        for (void* b : p) db_aligned_free(b);
    }
    std::vector<void*> p;
};

}  // namespace

TEST(WinIoQueue, CompletionsFindTheirSlotWithTheirByteCount) {
    PreparedFile p;
    std::vector<uint8_t> file = read_bytes(utf8_path(p.path));
    db_file* f = db_file_open(p.path.c_str(), 0, 1, nullptr);
    ASSERT_NE(f, nullptr);
    SlotBuffers bufs(DB_MAX_QUEUE_DEPTH);
    // Every slot at once, each at its own block, so a slot mixed up shows in its data.
    auto offset_of = [](int slot) { return uint64_t(slot) * 7 * BLOCK + BLOCK; };
    for (int slot = 0; slot < DB_MAX_QUEUE_DEPTH; ++slot)
        ASSERT_EQ(db_io_issue(f, slot, 1, bufs.p[slot], BLOCK, offset_of(slot)), 0) << slot;
    EXPECT_EQ(f->inflight, DB_MAX_QUEUE_DEPTH);

    std::set<int32_t> seen;
    for (int i = 0; i < DB_MAX_QUEUE_DEPTH; ++i) {
        db_io_completion c{-1, -1, 0, 0.0};
        ASSERT_EQ(db_io_wait(f, 2000, &c), 1) << i;
        ASSERT_TRUE(c.slot >= 0 && c.slot < DB_MAX_QUEUE_DEPTH) << c.slot;
        EXPECT_TRUE(seen.insert(c.slot).second) << c.slot;
        EXPECT_EQ(c.ok, 1);
        EXPECT_EQ(c.bytes, BLOCK);
        EXPECT_EQ(std::memcmp(bufs.p[c.slot], file.data() + offset_of(c.slot), BLOCK), 0) << c.slot;
    }
    EXPECT_EQ(f->inflight, 0);
    db_io_completion c{};
    EXPECT_EQ(db_io_wait(f, 0, &c), 0);
    db_file_close(f);
}

TEST(WinIoQueue, WriteLandsAtAnOffsetBeyondFourGiB) {
    PreparedFile p;
    // Sparse where the file system can, so that the far write costs no 4 GiB of zeros.
    HANDLE sparse = CreateFileW(utf8_path(p.path).wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(sparse, INVALID_HANDLE_VALUE);
    DWORD unused = 0;
    DeviceIoControl(sparse, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
    CloseHandle(sparse);

    const uint64_t beyond = (uint64_t{1} << 32) + 2 * BLOCK;
    db_file* f = db_file_open(p.path.c_str(), 1, 1, nullptr);
    ASSERT_NE(f, nullptr);
    SlotBuffers bufs(1);
    std::memset(bufs.p[0], 0x5A, BLOCK);
    ASSERT_EQ(db_io_issue(f, 0, 0, bufs.p[0], BLOCK, beyond), 0);
    db_io_completion c{};
    ASSERT_EQ(db_io_wait(f, 2000, &c), 1);
    EXPECT_EQ(c.ok, 1);
    EXPECT_EQ(c.bytes, BLOCK);
    db_file_close(f);

    // Read back past the engine: a lost high half would have written inside the first 4 MiB.
    HANDLE h = CreateFileW(utf8_path(p.path).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(uint64_t(size.QuadPart), beyond + BLOCK);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(beyond);
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    std::vector<uint8_t> back(BLOCK);
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, back.data(), BLOCK, &got, nullptr));
    EXPECT_EQ(got, BLOCK);
    EXPECT_EQ(back, std::vector<uint8_t>(BLOCK, 0x5A));
    CloseHandle(h);
}

TEST(WinIoQueue, WaitWithNothingInFlightReturnsZeroAfterItsTimeout) {
    PreparedFile p;
    db_file* f = db_file_open(p.path.c_str(), 0, 1, nullptr);
    ASSERT_NE(f, nullptr);
    db_io_completion c{7, 7, 7, 0.0};
    double start = db_now_ms();
    EXPECT_EQ(db_io_wait(f, 200, &c), 0);
    double waited = db_now_ms() - start;
    EXPECT_GE(waited, 190.0);
    EXPECT_LT(waited, 120000.0);  // only a wait that never ends, however slowly this runs
    db_file_close(f);
}

TEST(WinIoQueue, RequestTheSystemRefusesGivesMinusOneAndNoCompletion) {
    PreparedFile p;
    db_file* reader = db_file_open(p.path.c_str(), 0, 1, nullptr);
    db_file* writer = db_file_open(p.path.c_str(), 1, 1, nullptr);
    ASSERT_TRUE(reader && writer);
    SlotBuffers bufs(1);
    EXPECT_EQ(db_io_issue(reader, 0, 0, bufs.p[0], BLOCK, 0), -1);  // write on a read-only file
    EXPECT_EQ(db_io_issue(writer, 0, 1, bufs.p[0], BLOCK, 0), -1);  // read on a write-only file
    for (int32_t slot : {-1, DB_MAX_QUEUE_DEPTH})
        EXPECT_EQ(db_io_issue(reader, slot, 1, bufs.p[0], BLOCK, 0), -1) << slot;
    EXPECT_EQ(reader->inflight, 0);
    EXPECT_EQ(writer->inflight, 0);
    db_io_completion c{};
    EXPECT_EQ(db_io_wait(reader, 50, &c), 0);
    EXPECT_EQ(db_io_wait(writer, 50, &c), 0);
    db_file_close(reader);
    db_file_close(writer);
}

TEST(WinIoQueue, PendingRequestsAreCancelledAndTheirCompletionsCollected) {
    QuietPipe pipe;
    ASSERT_TRUE(pipe.ok());
    db_file* f = db_file_open(pipe.path().c_str(), 0, 0, nullptr);
    ASSERT_NE(f, nullptr);
    constexpr int N = 8;
    SlotBuffers bufs(N);
    for (int slot = 0; slot < N; ++slot)
        ASSERT_EQ(db_io_issue(f, slot, 1, bufs.p[slot], BLOCK, 0), 0) << slot;
    db_io_completion c{};
    EXPECT_EQ(db_io_wait(f, 50, &c), 0);  // in flight, and nothing has come
    EXPECT_EQ(f->inflight, N);

    // A short answer completes one read with what there was.
    pipe.say(100);
    ASSERT_EQ(db_io_wait(f, 2000, &c), 1);
    EXPECT_EQ(c.ok, 1);
    EXPECT_EQ(c.bytes, 100u);
    std::set<int32_t> left;
    for (int slot = 0; slot < N; ++slot)
        if (slot != c.slot) left.insert(slot);
    ASSERT_EQ(left.size(), size_t(N - 1));

    db_io_cancel(f);
    for (int i = 0; i < N - 1; ++i) {
        db_io_completion done{-1, -1, 0, 0.0};
        ASSERT_EQ(db_io_wait(f, 2000, &done), 1) << i;
        EXPECT_EQ(done.ok, 0);
        EXPECT_EQ(done.bytes, 0u);
        EXPECT_EQ(left.erase(done.slot), 1u) << done.slot;
    }
    EXPECT_EQ(f->inflight, 0);
    EXPECT_EQ(db_io_wait(f, 0, &c), 0);
    int64_t live = db_live_allocations();
    db_file_close(f);
    EXPECT_EQ(db_live_allocations(), live - 1);
}

TEST(WinIoQueue, CancelOnAFileLeavesEveryRequestWithOneCompletion) {
    PreparedFile p;
    db_file* f = db_file_open(p.path.c_str(), 0, 1, nullptr);
    ASSERT_NE(f, nullptr);
    SlotBuffers bufs(DB_MAX_QUEUE_DEPTH);
    for (int slot = 0; slot < DB_MAX_QUEUE_DEPTH; ++slot)
        ASSERT_EQ(db_io_issue(f, slot, 1, bufs.p[slot], BLOCK, uint64_t(slot) * BLOCK), 0);
    db_io_cancel(f);
    // Finished or cancelled, each request gives exactly one completion.
    std::set<int32_t> seen;
    db_io_completion c{};
    for (int i = 0; i < DB_MAX_QUEUE_DEPTH; ++i) {
        ASSERT_EQ(db_io_wait(f, 2000, &c), 1) << i;
        EXPECT_TRUE(seen.insert(c.slot).second) << c.slot;
    }
    EXPECT_EQ(f->inflight, 0);
    EXPECT_EQ(db_io_wait(f, 0, &c), 0);
    db_file_close(f);
}

TEST(WinFileClose, KeepsARecordWhoseRequestsAreStillInFlight) {
    QuietPipe pipe;
    ASSERT_TRUE(pipe.ok());
    db_file* f = db_file_open(pipe.path().c_str(), 0, 0, nullptr);
    ASSERT_NE(f, nullptr);
    SlotBuffers bufs(1);
    ASSERT_EQ(db_io_issue(f, 0, 1, bufs.p[0], BLOCK, 0), 0);
    HANDLE handle = f->handle, port = f->port;
    int64_t live = db_live_allocations();
    db_file_close(f);
    // The handle and port are gone, but the OVERLAPPED the system writes on abort is not.
    EXPECT_FALSE(handle_is_open(handle));
    EXPECT_FALSE(handle_is_open(port));
    EXPECT_EQ(db_live_allocations(), live);
}
