/* Runs a program under a seccomp filter that refuses what a locked-down kernel refuses:
 *   engines  io_uring_setup and io_setup fail with ENOSYS (no way to queue requests);
 *   submit   io_uring_setup fails with ENOSYS and io_submit with EIO (a failing device on AIO);
 *   silent   io_uring_setup fails with ENOSYS and io_getevents finds nothing (a stalled device).
 * Usage: refuse_syscalls MODE PROGRAM [ARGS...] */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#define REFUSE(nr, err)                              \
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), \
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (err))

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s engines|submit|silent PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    int engines = strcmp(argv[1], "engines") == 0;
    int silent = strcmp(argv[1], "silent") == 0;
    long second = engines ? __NR_io_setup : silent ? __NR_io_getevents : __NR_io_submit;
    int second_error = engines ? ENOSYS : silent ? 0 : EIO;
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        REFUSE(__NR_io_uring_setup, ENOSYS),
        REFUSE(second, second_error),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("seccomp");
        return 2;
    }
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    return 127;
}
