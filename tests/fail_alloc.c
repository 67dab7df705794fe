/* Preloaded into the writer to make one allocation fail.
 * TAVRO_FAIL_ALLOC_AT=N: the Nth call of malloc, calloc or realloc, counted
 * together from process start, returns NULL with ENOMEM.
 * TAVRO_COUNT_ALLOCS=path: at a normal exit, the number of calls made is
 * written to path. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

/* glibc's own entry points, so that no lookup has to allocate. */
extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

static long calls;
static long fail_at = -1;

static int this_one_fails(void) {
  if (fail_at < 0) {
    const char *at = getenv("TAVRO_FAIL_ALLOC_AT");
    fail_at = at != NULL ? atol(at) : 0;
  }
  if (++calls != fail_at) return 0;
  errno = ENOMEM;
  return 1;
}

void *malloc(size_t size) { return this_one_fails() ? NULL : __libc_malloc(size); }

void *calloc(size_t count, size_t size) { return this_one_fails() ? NULL : __libc_calloc(count, size); }

void *realloc(void *old, size_t size) { return this_one_fails() ? NULL : __libc_realloc(old, size); }

__attribute__((destructor)) static void report_count(void) {
  const char *path = getenv("TAVRO_COUNT_ALLOCS");
  if (path == NULL) return;
  FILE *out = fopen(path, "w");
  if (out == NULL) return;
  fprintf(out, "%ld\n", calls);
  fclose(out);
}
