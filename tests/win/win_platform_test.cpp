// Windows threads: the entry adapter ends every worker with exit code 0, and the join closes the
// thread's handle.
#include <gtest/gtest.h>

#include <atomic>

#include "win_internal.h"
#include "win_support.h"

namespace {
void bump(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
}
}  // namespace

TEST(WinThreads, WorkerEndsWithExitCodeZeroAndJoinClosesItsHandle) {
    std::atomic<int> runs{0};
    db_thread* t = db_thread_start(bump, &runs);
    ASSERT_NE(t, nullptr);
    HANDLE h = t->handle;
    ASSERT_EQ(WaitForSingleObject(h, 120000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 0u);
    db_thread_join(t);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(handle_is_open(h));
}
