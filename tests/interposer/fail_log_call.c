/* Preloaded into a program that uses the shipped library: the K-th call
 * on the book's log (KORVEL/ZemDB.wal) among pwrite, pread, lseek,
 * fdatasync, fsync, ftruncate and fstat fails once, writes with ENOSPC and
 * the others with EIO, before it does anything. K comes from
 * TULVA_FAIL_LOG_CALL; 0 fails nothing. At exit the number of such calls
 * goes to the file named by TULVA_LOG_CALLS, when set. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long calls = 0;
static long failAt = -1;

static void report(void) {
    const char *to = getenv("TULVA_LOG_CALLS");
    if (!to) return;
    FILE *f = fopen(to, "w");
    if (!f) return;
    fprintf(f, "%ld\n", calls);
    fclose(f);
}

static int onLog(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return 0;
    target[n] = '\0';
    return strstr(target, "KORVEL/ZemDB.wal") != NULL;
}

/* Whether this call is the one to fail. */
static int strike(int fd) {
    if (failAt < 0) {
        const char *k = getenv("TULVA_FAIL_LOG_CALL");
        failAt = k ? atol(k) : 0;
        atexit(report);
    }
    if (!onLog(fd)) return 0;
    return ++calls == failAt;
}

#define REAL(name, ret, params) \
    static ret (*real_##name) params; \
    if (!real_##name) real_##name = (ret(*) params)dlsym(RTLD_NEXT, #name)

ssize_t pwrite64(int fd, const void *b, size_t n, off_t at) {
    REAL(pwrite64, ssize_t, (int, const void *, size_t, off_t));
    if (strike(fd)) return errno = ENOSPC, -1;
    return real_pwrite64(fd, b, n, at);
}
ssize_t pwrite(int fd, const void *b, size_t n, off_t at) {
    REAL(pwrite, ssize_t, (int, const void *, size_t, off_t));
    if (strike(fd)) return errno = ENOSPC, -1;
    return real_pwrite(fd, b, n, at);
}
ssize_t pread64(int fd, void *b, size_t n, off_t at) {
    REAL(pread64, ssize_t, (int, void *, size_t, off_t));
    if (strike(fd)) return errno = EIO, -1;
    return real_pread64(fd, b, n, at);
}
ssize_t pread(int fd, void *b, size_t n, off_t at) {
    REAL(pread, ssize_t, (int, void *, size_t, off_t));
    if (strike(fd)) return errno = EIO, -1;
    return real_pread(fd, b, n, at);
}
off_t lseek64(int fd, off_t at, int whence) {
    REAL(lseek64, off_t, (int, off_t, int));
    if (strike(fd)) return errno = EIO, -1;
    return real_lseek64(fd, at, whence);
}
off_t lseek(int fd, off_t at, int whence) {
    REAL(lseek, off_t, (int, off_t, int));
    if (strike(fd)) return errno = EIO, -1;
    return real_lseek(fd, at, whence);
}
int fdatasync(int fd) {
    REAL(fdatasync, int, (int));
    if (strike(fd)) return errno = EIO, -1;
    return real_fdatasync(fd);
}
int fsync(int fd) {
    REAL(fsync, int, (int));
    if (strike(fd)) return errno = EIO, -1;
    return real_fsync(fd);
}
int ftruncate64(int fd, off_t n) {
    REAL(ftruncate64, int, (int, off_t));
    if (strike(fd)) return errno = EIO, -1;
    return real_ftruncate64(fd, n);
}
int ftruncate(int fd, off_t n) {
    REAL(ftruncate, int, (int, off_t));
    if (strike(fd)) return errno = EIO, -1;
    return real_ftruncate(fd, n);
}
int fstat64(int fd, struct stat64 *st) {
    REAL(fstat64, int, (int, struct stat64 *));
    if (strike(fd)) return errno = EIO, -1;
    return real_fstat64(fd, st);
}
int fstat(int fd, struct stat *st) {
    REAL(fstat, int, (int, struct stat *));
    if (strike(fd)) return errno = EIO, -1;
    return real_fstat(fd, st);
}
