// The history shared by two processes, and its default place.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "history_store.h"
#include "../record_fixture.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

const std::vector<double> SLOW = {100, 50, 80, 40, 20, 10, 5, 2};
const std::vector<double> FAST = {200, 100, 160, 80, 40, 20, 10, 4};

}  // namespace

// Two processes open a file that does not exist yet and save at the same time; nothing is lost.
TEST(HistoryStoreShared, TwoProcessesSavingAtOnce) {
    constexpr int EACH = 25;
    TestDir scratch;
    fs::path dir = scratch.path();
    std::string path = (dir / "history.sqlite").string();
    history_store store;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte;
        close(go[1]);
        if (read(go[0], &byte, 1) != 0) _exit(3);
        history_store own;
        store_result opened = history_open(path, own);
        if (!opened.ok()) {
            std::fprintf(stderr, "child: %s\n", opened.message.c_str());
            _exit(1);
        }
        for (int i = 0; i < EACH; ++i) {
            run_record r = fixture_record({SLOW});
            store_result saved = history_save(own, r);
            if (!saved.ok()) {
                std::fprintf(stderr, "child: %s\n", saved.message.c_str());
                _exit(2);
            }
        }
        history_close(own);
        _exit(0);
    }
    close(go[0]);
    close(go[1]);  // both start now
    store_result opened = history_open(path, store);
    int saved = 0;
    for (int i = 0; opened.ok() && i < EACH; ++i) {
        run_record r = fixture_record({FAST});
        store_result result = history_save(store, r);
        EXPECT_TRUE(result.ok()) << result.message;
        saved += result.ok();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(opened.ok()) << opened.message;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::vector<history_entry> list;
    ASSERT_TRUE(history_list(store, list).ok());
    EXPECT_EQ(saved, EACH);
    EXPECT_EQ(list.size(), 2u * EACH);
    history_close(store);
}

TEST(HistoryDefaultPath, FollowsXdgDataHome) {
    std::string saved_xdg = std::getenv("XDG_DATA_HOME") != nullptr ? std::getenv("XDG_DATA_HOME") : "";
    std::string saved_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(history_default_path(), "/xdg/data/kvdiskbench/history.sqlite");
    // A relative value is to be ignored, as the base directory rules say.
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(history_default_path(), "/home/someone/.local/share/kvdiskbench/history.sqlite");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(history_default_path(), "/home/someone/.local/share/kvdiskbench/history.sqlite");
    setenv("HOME", saved_home.c_str(), 1);
    if (saved_xdg.empty()) unsetenv("XDG_DATA_HOME");
    else setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}
