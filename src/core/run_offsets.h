// Offsets and write-buffer content of a timed run, one generator for both; tests call them too.
#ifndef KELVORAN_DISKBENCH_RUN_OFFSETS_H
#define KELVORAN_DISKBENCH_RUN_OFFSETS_H

#include <cstdint>

#include "diskbench_internal.h"

constexpr uint64_t DB_RUN_SEED = 0xa5a5a5a5deadbeefull;  // XOR the queue depth

struct db_run_offsets {
    uint64_t state;    // xorshift64 state: write content first, then random offsets
    uint64_t blocks;   // block indices stay below this
    uint64_t counter;  // next sequential block index, before reduction
    uint32_t block_size;
    int32_t random;
};

// block_size must be at least 1 and at most file_size.
inline void db_run_offsets_init(db_run_offsets* g, uint64_t file_size, uint32_t block_size,
                                int32_t random, int32_t queue_depth) {
    g->state = DB_RUN_SEED ^ static_cast<uint64_t>(queue_depth);
    g->blocks = file_size / block_size;
    g->counter = 0;
    g->block_size = block_size;
    g->random = random;
}

// Whole little-endian words of successive draws; the last block_size % 8 bytes stay as they were.
inline void db_run_fill_words(db_run_offsets* g, void* buf, uint32_t block_size) {
    auto* bytes = static_cast<uint8_t*>(buf);
    for (uint32_t w = 0; w < block_size / 8; ++w) {
        uint64_t v = db_xorshift64(g->state);
        for (int b = 0; b < 8; ++b) bytes[w * 8 + b] = static_cast<uint8_t>(v >> (8 * b));
    }
}

// Byte offset of the next request; a plain modulo, repeats allowed.
inline uint64_t db_run_next_offset(db_run_offsets* g) {
    uint64_t index = g->random ? db_xorshift64(g->state) % g->blocks : g->counter++ % g->blocks;
    return index * g->block_size;
}

#endif
