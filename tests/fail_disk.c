/* Preloaded into the writer to make its disk, or its file system, fail.
 * TAVRO_FAIL_PWRITE_FROM=N: the Nth pwrite and every one after it fail
 * with EIO, as on a disk that has died.
 * TAVRO_COUNT_PWRITES=path: at exit, the number of pwrite calls made is
 * written to path.
 * TAVRO_FAIL_FSYNC_FILE=E, TAVRO_FAIL_FSYNC_DIR=E: fsync of a regular file,
 * or of a directory, fails with errno E.
 * TAVRO_FAIL_FCHMOD=E: fchmod fails with errno E, as on a file system that
 * decides modes itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static long calls;

/* The errno that the variable asks for, or 0. */
static int injected(const char *variable) {
  const char *value = getenv(variable);
  return value != NULL ? atoi(value) : 0;
}

/* Whether this write fails: the Nth and every one after it. */
static int write_fails(void) {
  const char *from = getenv("TAVRO_FAIL_PWRITE_FROM");
  ++calls;
  if (from == NULL || calls < atol(from)) return 0;
  errno = EIO;
  return 1;
}

/* Both names, each with its own offset type: they are one function where
 * off_t is 64 bits, and two on a 32-bit machine, where a library built
 * for large files calls the 64-bit one. */
ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset) {
  static ssize_t (*real)(int, const void *, size_t, off64_t);
  if (real == NULL) real = (ssize_t(*)(int, const void *, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64");
  return write_fails() ? -1 : real(fd, buf, count, offset);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
  static ssize_t (*real)(int, const void *, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  return write_fails() ? -1 : real(fd, buf, count, offset);
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  struct stat info;
  if (fstat(fd, &info) == 0) {
    const int error = injected(S_ISDIR(info.st_mode) ? "TAVRO_FAIL_FSYNC_DIR" : "TAVRO_FAIL_FSYNC_FILE");
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  return real(fd);
}

int fchmod(int fd, mode_t mode) {
  static int (*real)(int, mode_t);
  if (real == NULL) real = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
  const int error = injected("TAVRO_FAIL_FCHMOD");
  if (error != 0) {
    errno = error;
    return -1;
  }
  return real(fd, mode);
}

__attribute__((destructor)) static void report_count(void) {
  const char *path = getenv("TAVRO_COUNT_PWRITES");
  if (path == NULL) return;
  FILE *out = fopen(path, "w");
  if (out == NULL) return;
  fprintf(out, "%ld\n", calls);
  fclose(out);
}
