// The history shared by two processes, and its default place.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "../record_fixture.h"
#include "history_store.h"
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
    std::string saved_xdg =
        std::getenv("XDG_DATA_HOME") != nullptr ? std::getenv("XDG_DATA_HOME") : "";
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
    if (saved_xdg.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// The history names every run's directory, device and host: a new one is this user's alone, under
// a umask that would let everybody read it; one that exists keeps the mode its owner gave it.
TEST(HistoryStoreShared, NewFilesAreThisUsersAlone) {
    TestDir scratch;
    fs::path base = scratch.path();
    fs::permissions(base, fs::perms(0755));
    fs::path file = base / "data" / "kvdiskbench" / "history.sqlite";
    mode_t saved_umask = umask(022);
    history_store store;
    store_result opened = history_open(file.string(), store);
    run_record r = fixture_record({SLOW});
    store_result saved = opened.ok() ? history_save(store, r) : opened;
    // The log and its index exist while the store is open.
    unsigned wal = mode_of(file.string() + "-wal"), shm = mode_of(file.string() + "-shm");
    history_close(store);
    umask(saved_umask);
    ASSERT_TRUE(saved.ok()) << saved.message;
    EXPECT_EQ(mode_of(base), 0755u) << "a folder that existed changed its mode";
    EXPECT_EQ(mode_of(base / "data"), 0700u);
    EXPECT_EQ(mode_of(base / "data" / "kvdiskbench"), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(wal, 0600u);
    EXPECT_EQ(shm, 0600u);

    fs::permissions(file, fs::perms(0644));
    opened = history_open(file.string(), store);
    run_record other = fixture_record({FAST});
    saved = opened.ok() ? history_save(store, other) : opened;
    history_close(store);
    ASSERT_TRUE(saved.ok()) << saved.message;
    EXPECT_EQ(mode_of(file), 0644u) << "an existing file's mode was changed";
}
