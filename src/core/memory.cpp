// Heap records of the library, counted so that tests can see that every path releases them.
#include <cstdlib>

#include "diskbench_internal.h"
#include "fault.h"

void* db_calloc(size_t count, size_t size) {
    if (db_fault_hit(DB_FAULT_CALLOC)) return nullptr;
    void* p = std::calloc(count, size);
    db_track_alloc(p);
    return p;
}

void db_free(void* p) {
    db_track_free(p);
    std::free(p);
}
