// Windows test-file access: error numbers, access modes, ports, closing, deletion, wide paths and
// the preparation's exclusive share mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault.h"
#include "win_internal.h"
#include "win_support.h"

namespace fs = std::filesystem;

namespace {

// Checks how test files are opened, closed, deleted and filled, using real files and the real
// system error numbers. Records come from db_file_open and go back through db_file_close, and the
// tests look at the handle and port inside them directly. Leaks show in two ways: the count of
// live allocations, and whether a handle can still be used or still blocks another open. The last
// two tests set db_file_fill and db_fill_create against db_file_open, since each must keep the
// other out.
constexpr uint64_t MiB = 1048576;

// A 4096-byte aligned buffer that is released with its scope.
struct Buffer {
    void* p = db_aligned_alloc(4096);
    ~Buffer() { db_aligned_free(p); }
};

}  // namespace

TEST(WinFileOpen, MissingFileOrDirectoryGivesTheSystemErrorNumber) {
    TestDir dir;
    struct Case {
        std::string path;
        int32_t oserr;
    } cases[] = {
        {dir.file("absent.tmp"), ERROR_FILE_NOT_FOUND},
        {dir.file("absent\\kvdiskbench.tmp"), ERROR_PATH_NOT_FOUND},
        {dir.file("absent/kvdiskbench.tmp"), ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Opening for writing must fail like opening for reading: it does not create the missing
        // file.
        for (int32_t write : {0, 1}) {
            // Starts at a value no case expects, so an err that was left unset fails the
            // comparison.
            int32_t err = -7;
            EXPECT_EQ(db_file_open(c.path.c_str(), write, 1, &err), nullptr);
            EXPECT_EQ(err, c.oserr) << c.path;
            // The error pointer is optional.
            EXPECT_EQ(db_file_open(c.path.c_str(), write, 1, nullptr), nullptr);
        }
    }
    int32_t err = -7;
    EXPECT_EQ(db_file_open(nullptr, 0, 1, &err), nullptr);
    // A null path never gets as far as a system error, so err is overwritten with 0.
    EXPECT_EQ(err, 0);
}

TEST(WinFileOpen, ReadOnlyCannotWriteAndWriteOnlyCannotRead) {
    PreparedFile p;
    struct Case {
        // The row with write 7 shows that any nonzero value means write, not just 1.
        int32_t write, direct;
    } cases[] = {{0, 1}, {1, 1}, {7, 1}, {0, 0}, {1, 0}};
    Buffer buf;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "write " << c.write << " direct " << c.direct);
        int32_t err = -7;
        db_file* f = db_file_open(p.path.c_str(), c.write, c.direct, &err);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(err, 0);
        EXPECT_NE(f->handle, INVALID_HANDLE_VALUE);
        EXPECT_NE(f->port, nullptr);

        // Straight through the handle, past the engine: the wrong direction is refused at once.
        OVERLAPPED refused{}, allowed{};
        BOOL wrong = c.write ? ReadFile(f->handle, buf.p, 4096, nullptr, &refused)
                             : WriteFile(f->handle, buf.p, 4096, nullptr, &refused);
        // Read right after the call, before another system call can replace the thread's last
        // error.
        DWORD wrong_err = wrong ? 0 : GetLastError();
        EXPECT_FALSE(wrong);
        EXPECT_EQ(wrong_err, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        BOOL right = c.write ? WriteFile(f->handle, buf.p, 4096, nullptr, &allowed)
                             : ReadFile(f->handle, buf.p, 4096, nullptr, &allowed);
        DWORD right_err = right ? 0 : GetLastError();
        // An overlapped request may finish at once or be left pending; both count as accepted.
        EXPECT_TRUE(right || right_err == ERROR_IO_PENDING) << right_err;
        DWORD moved = 0;
        // Waits for the end of the request, because the system may use allowed and buf until then
        // and allowed goes away with this iteration.
        EXPECT_TRUE(GetOverlappedResult(f->handle, &allowed, &moved, TRUE));
        EXPECT_EQ(moved, 4096u);
        db_file_close(f);
    }
}

TEST(WinFileOpen, TwoRecordsOnOneFileEachHaveTheirOwnPort) {
    PreparedFile p;
    db_file* a = db_file_open(p.path.c_str(), 0, 1, nullptr);
    db_file* b = db_file_open(p.path.c_str(), 1, 1, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->handle, b->handle);
    EXPECT_NE(a->port, b->port);

    Buffer buf;
    // Slot 3 rather than 0, so that the slot checked below cannot come from the zeroed completion.
    ASSERT_EQ(db_io_issue(a, 3, 1, buf.p, 4096, 0), 0);
    db_io_completion c{};
    EXPECT_EQ(db_io_wait(b, 0, &c), 0);  // a's completion never reaches b's port
    ASSERT_EQ(db_io_wait(a, 2000, &c), 1);
    EXPECT_EQ(c.slot, 3);
    db_file_close(a);
    db_file_close(b);
}

TEST(WinFileOpen, RefusedRecordReleasesTheHandleAndThePort) {
    PreparedFile p;
    int64_t live = db_live_allocations();
    int32_t err = -7;
    db_fault_arm(DB_FAULT_CALLOC, 1);
    EXPECT_EQ(db_file_open(p.path.c_str(), 0, 1, &err), nullptr);
    // Disarmed before the checks, so that the fault cannot reach a later allocation.
    db_fault_arm(DB_FAULT_CALLOC, 0);
    // Running out of memory is not a system error, so err is 0 although the open failed.
    EXPECT_EQ(err, 0);
    EXPECT_EQ(db_live_allocations(), live);
    // Nothing holds the file: a handle without sharing can be had at once.
    intptr_t h = db_fill_create(p.path.c_str());
    EXPECT_NE(h, DB_FILL_NONE);
    if (h != DB_FILL_NONE) db_fill_close(h);
}

TEST(WinFileClose, ClosesPortAndHandleAndAcceptsRecordsWithoutAHandle) {
    db_file_close(nullptr);

    PreparedFile p;
    db_file* f = db_file_open(p.path.c_str(), 0, 1, nullptr);
    ASSERT_NE(f, nullptr);
    // Copied first, because db_file_close frees the record that holds them.
    HANDLE handle = f->handle, port = f->port;
    int64_t live = db_live_allocations();
    db_file_close(f);
    EXPECT_EQ(db_live_allocations(), live - 1);
    EXPECT_FALSE(handle_is_open(port));
    EXPECT_FALSE(handle_is_open(handle));

    // Builds records by hand to reach both empty handle values; the port and the record must still
    // be released. INVALID_HANDLE_VALUE has the same value as the pudo-handle from
    // GetCurrentProcess, hence the check on the process at the end.
    for (HANDLE none : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
        auto* r = static_cast<db_file*>(db_calloc(1, sizeof(db_file)));
        ASSERT_NE(r, nullptr);
        r->handle = none;
        // With INVALID_HANDLE_VALUE and no existing port, this creates a new port that is tied to
        // no file.
        r->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
        ASSERT_NE(r->port, nullptr);
        HANDLE own_port = r->port;
        live = db_live_allocations();
        db_file_close(r);
        EXPECT_FALSE(handle_is_open(own_port));
        EXPECT_EQ(db_live_allocations(), live - 1);
    }
    // The process itself is still there to run the rest.
    EXPECT_TRUE(handle_is_open(GetCurrentProcess()));
}

TEST(WinFileDelete, SilentWhenMissingAndLeavesAFileThatIsStillOpen) {
    PreparedFile p;
    db_file* f = db_file_open(p.path.c_str(), 0, 1, nullptr);
    ASSERT_NE(f, nullptr);
    db_file_delete(p.path.c_str());  // no open grants delete sharing
    db_file_close(f);
    // Refused outright, not left pending until the last handle closes.
    EXPECT_TRUE(fs::exists(utf8_path(p.path)));
    db_file_delete(p.path.c_str());
    EXPECT_FALSE(fs::exists(utf8_path(p.path)));
    // The file is already gone here, and neither this call nor the null path may cause trouble.
    db_file_delete(p.path.c_str());
    db_file_delete(nullptr);
}

TEST(WinPaths, NonAsciiUtf8ReachesTheFileSystemAsTheSameUtf16Name) {
    TestDir dir;
    // The literal is split before the "e" because a hex escape takes every hex digit that follows,
    // so \x9F and "e" together would be read as one number.
    std::string path = dir.file(
        "Gr\xC3\xB6\xC3\x9F"
        "e-\xE6\xB5\x8B\xE8\xAF\x95-\xF0\x9F\x98\x80.tmp");
    // A size of 0 still creates the file, which is all this test needs.
    ASSERT_EQ(db_file_fill(path.c_str(), 0, nullptr, nullptr), DB_FINISHED);
    EXPECT_EQ(wide_names(dir),
              std::vector<std::wstring>{L"Gr\u00F6\u00DFe-\u6D4B\u8BD5-\U0001F600.tmp"});
    db_file* f = db_file_open(path.c_str(), 0, 1, nullptr);
    EXPECT_NE(f, nullptr);
    db_file_close(f);
    db_file_delete(path.c_str());
    EXPECT_TRUE(wide_names(dir).empty());
}

TEST(WinPaths, InvalidUtf8ByteBecomesTheReplacementCharacter) {
    TestDir dir;
    // Joined by hand, because dir.file would pass the name through std::filesystem and the stray
    // byte has to reach the library unchanged. 0xFF cannot occur in valid UTF-8.
    std::string path = dir.utf8() + "\\bad\xFF-name.tmp";
    ASSERT_EQ(db_file_fill(path.c_str(), 4 * MiB, nullptr, nullptr), DB_FINISHED);
    EXPECT_EQ(wide_names(dir), std::vector<std::wstring>{L"bad\uFFFD-name.tmp"});
    int32_t err = -7;
    // Opening with the same bytes must find the file, so the fill and the open have to convert the
    // name alike.
    db_file* f = db_file_open(path.c_str(), 0, 1, &err);
    EXPECT_NE(f, nullptr) << err;
    db_file_close(f);
    db_file_delete(path.c_str());
    EXPECT_TRUE(wide_names(dir).empty());
}

TEST(WinFillShare, FileHeldByATestRecordIsNeitherTruncatedNorWritten) {
    PreparedFile p;
    std::vector<uint8_t> before = read_bytes(utf8_path(p.path));
    for (int32_t write : {0, 1}) {
        db_file* f = db_file_open(p.path.c_str(), write, 1, nullptr);
        ASSERT_NE(f, nullptr);
        // Stays at -1.0 only if the fill fails before it reports any progress.
        double pct = -1.0;
        EXPECT_EQ(db_file_fill(p.path.c_str(), 8 * MiB, nullptr, &pct), DB_FAILED);
        EXPECT_EQ(pct, -1.0);
        db_file_close(f);
        // Compares the whole content, so both a truncation and a single changed byte would show.
        EXPECT_EQ(read_bytes(utf8_path(p.path)), before) << write;
    }
}

TEST(WinFillShare, FileBeingPreparedCannotBeOpenedForATest) {
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");
    intptr_t h = db_fill_create(path.c_str());
    ASSERT_NE(h, DB_FILL_NONE);
    int32_t err = -7;
    EXPECT_EQ(db_file_open(path.c_str(), 0, 1, &err), nullptr);
    EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    // A second preparation is shut out as well, not just a test's open.
    EXPECT_EQ(db_fill_create(path.c_str()), DB_FILL_NONE);
    db_fill_close(h);
    // The same open succeeds once the fill handle is closed, so that handle alone was in the way.
    db_file* f = db_file_open(path.c_str(), 0, 1, &err);
    EXPECT_NE(f, nullptr);
    db_file_close(f);
}
