/* Preloaded into the writer to make its disk fail part-way.
 * TAVRO_FAIL_PWRITE_FROM=N: the Nth pwrite and every one after it fail
 * with EIO, as on a disk that has died.
 * TAVRO_COUNT_PWRITES=path: at exit, the number of pwrite calls made is
 * written to path. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static long calls;

static ssize_t real_pwrite(int fd, const void *buf, size_t count, off_t offset) {
  static ssize_t (*real)(int, const void *, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  return real(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset) {
  const char *from = getenv("TAVRO_FAIL_PWRITE_FROM");
  ++calls;
  if (from != NULL && calls >= atol(from)) {
    errno = EIO;
    return -1;
  }
  return real_pwrite(fd, buf, count, offset);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
  return pwrite64(fd, buf, count, offset);
}

__attribute__((destructor)) static void report_count(void) {
  const char *path = getenv("TAVRO_COUNT_PWRITES");
  if (path == NULL) return;
  FILE *out = fopen(path, "w");
  if (out == NULL) return;
  fprintf(out, "%ld\n", calls);
  fclose(out);
}
