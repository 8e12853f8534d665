/* The smallest complete host: one short read test on DIR, its progress while it runs, then its
 * result report. Build: cc bench_once.c $(pkg-config --cflags --libs kelvoran-diskbench) */
#define _POSIX_C_SOURCE 200809L
#include <kelvoran/diskbench.h>
#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
static void sleep_ms(unsigned ms) {
    Sleep(ms);
}
#else
#include <time.h>
static void sleep_ms(unsigned ms) {
    struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}
#endif

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    /* The smallest test file (64 MiB) and one test, SEQ1M Q1T1 read, for the shortest time (1 s).
     */
    int32_t id = diskbench_start(dir, DISKBENCH_FILE_SIZE_MB_MIN, DISKBENCH_SEQ1M_Q1T1_READ,
                                 DISKBENCH_DURATION_MS_MIN);
    if (id < 0) {
        fprintf(stderr, "diskbench_start refused: %d\n", (int)id);
        return 1;
    }
    int32_t state;
    while ((state = diskbench_status(id)) >= 0 && state < DISKBENCH_DONE) {
        printf("progress: %s\n", diskbench_progress(id));
        sleep_ms(250);
    }
    /* The report lives in the session, so it is used before the session is freed. */
    printf("result: %s\n", diskbench_result(id));
    diskbench_free(id);
    return state == DISKBENCH_DONE ? 0 : 1;
}
