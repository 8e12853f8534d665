// Preparation of the test file: the fixed pattern, written in 4 MiB chunks with progress and
// cancellation.
#include <bit>

#include "diskbench_internal.h"

static_assert(std::endian::native == std::endian::little,
              "the test-file words are stored in little-endian order");

namespace {

constexpr uint32_t CHUNK_WORDS = DB_FILL_CHUNK / 8;

// The first chunk's image: s(1) to s(524288).
void fill_whole(uint64_t* words, uint64_t& state) {
    for (uint32_t j = 0; j < CHUNK_WORDS; ++j) words[j] = db_xorshift64(state);
}

// Every later chunk differs from the first in its first 4096 bytes only.
void refresh_head(uint64_t* words, uint64_t& state) {
    for (uint32_t j = 0; j < DB_FILL_FRESH_WORDS; ++j) words[j] = db_xorshift64(state);
}

}  // namespace

int32_t db_file_fill(const char* path, uint64_t size, int32_t* cancel, double* pct) {
    intptr_t h = db_fill_create(path);
    if (h == DB_FILL_FOREIGN) return DB_REFUSED;
    if (h == DB_FILL_NONE) return DB_FAILED;

    auto* words = static_cast<uint64_t*>(db_aligned_alloc(DB_FILL_CHUNK));
    if (!words) {
        // The empty file stays; the worker deletes the test file on every way out.
        db_fill_close(h);
        return DB_FAILED;
    }
    uint64_t state = DB_FILL_SEED;
    fill_whole(words, state);

    int32_t outcome = DB_FINISHED;
    uint64_t written = 0;
    while (written < size) {
        if (cancel && db_load(*cancel) != 0) {
            outcome = DB_CANCELLED;
            break;
        }
        uint64_t left = size - written;
        auto len = static_cast<uint32_t>(left < DB_FILL_CHUNK ? left : DB_FILL_CHUNK);
        if (db_fill_write(h, words, len) != 0) {
            outcome = DB_FAILED;
            break;
        }
        written += len;
        if (pct) db_store(*pct, static_cast<double>(written) * 100.0 / static_cast<double>(size));
        refresh_head(words, state);
    }

    if (db_fill_close(h) != 0 && outcome == DB_FINISHED) outcome = DB_FAILED;
    db_aligned_free(words);
    if (outcome != DB_FINISHED) db_file_delete(path);
    return outcome;
}
