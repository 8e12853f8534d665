// What the session tests share: a host's view of the library, with reports parsed as JSON.
#ifndef KV_EXPORT_HOST_H
#define KV_EXPORT_HOST_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "kelvoran/diskbench.h"
#include "test_dir.h"

namespace host {

using nlohmann::json;

constexpr int32_t MIN_MB = 64;
constexpr int32_t MIN_MS = 1000;
constexpr const char* BAD_ID = "{\"error\":\"bad id\"}";
constexpr const char* PREP_FAILED = "failed to create test file (disk full or access denied)";

// A report parsed; a text that is not JSON fails the test and gives null.
inline json parse(const char* text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        ADD_FAILURE() << "not JSON: " << text;
        return json();
    }
    return j;
}
inline json progress(int32_t id) {
    return parse(diskbench_progress(id));
}
inline json result(int32_t id) {
    return parse(diskbench_result(id));
}

// Frees the session when the test leaves, however it leaves, so no slot outlives it.
class Session {
public:
    explicit Session(int32_t id) : id_(id) {}
    Session(const char* dir, int32_t mask, int32_t mb = MIN_MB, int32_t ms = MIN_MS)
        : id_(diskbench_start(dir, mb, mask, ms)) {}
    ~Session() { diskbench_free(id_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    int32_t id() const { return id_; }
    operator int32_t() const { return id_; }

private:
    int32_t id_;
};

// Waits are for an event; this deadline only ends a hang, however slow the machine.
constexpr int HANG_SECONDS = 120;

// Polls until pred holds or the time runs out; returns whether it held.
inline bool wait_for(const std::function<bool()>& pred, int seconds = HANG_SECONDS) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Polls the state until it is final, failing the test if it ever goes back.
inline int32_t wait_final(int32_t id, int seconds = HANG_SECONDS) {
    int32_t last = 0;
    bool ended = wait_for(
        [&] {
            int32_t now = diskbench_status(id);
            EXPECT_GE(now, last) << "state went back";
            last = now;
            return now >= DISKBENCH_DONE || now < 0;
        },
        seconds);
    EXPECT_TRUE(ended) << "hang: session " << id << " still in state " << last << " after "
                       << seconds << " s";
    return last;
}

inline bool exists(const std::string& utf8) {
    std::error_code ec;
    return std::filesystem::exists(utf8_path(utf8), ec);
}

// The directory text as the result report must show it: '"' and '\' escaped.
inline std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A text of exactly n bytes: prefix, then unit repeated, then 'a' to make up the rest.
inline std::string text_of_bytes(const std::string& prefix, const std::string& unit, size_t n) {
    std::string s = prefix;
    while (s.size() + unit.size() <= n) s += unit;
    while (s.size() < n) s += 'a';
    return s;
}

}  // namespace host

#endif
