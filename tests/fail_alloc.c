/* Preloaded into the writer to make one allocation fail.
 * TAVRO_FAIL_ALLOC_AT=N: the Nth call of malloc, calloc or realloc, counted
 * together from process start, returns NULL with ENOMEM.
 * TAVRO_COUNT_ALLOCS=path: at a normal exit, three numbers are written to
 * path: the calls made in all, and the first and the last call made inside
 * the storage library's start-up (H5open), where HDF5 1.10 may call exit().
 * Where that stretch begins depends on the machine (its environment, its
 * locale, the loader), so the numbers are read off each run, not assumed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <H5public.h>

/* glibc's own entry points, so that no lookup has to allocate. */
extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

static long calls;
static long fail_at = -1;
/* While the shim finds the real H5open, its own allocations are not the
 * writer's: they are neither counted nor failed. */
static int paused;

static int this_one_fails(void) {
  if (paused) return 0;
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

typedef herr_t (*open_fn)(void);
static open_fn real_open;
static long startup_first;
static long startup_last;

__attribute__((constructor)) static void find_real_open(void) {
  paused = 1;
  real_open = (open_fn)dlsym(RTLD_NEXT, "H5open");
  paused = 0;
}

/* Marks the stretch of the first start-up; the call itself is the real one. */
herr_t H5open(void) {
  static int depth;
  const long before = calls;
  ++depth;
  const herr_t status = real_open != NULL ? real_open() : -1;
  --depth;
  if (depth == 0 && startup_first == 0) {
    startup_first = before + 1;
    startup_last = calls;
  }
  return status;
}

__attribute__((destructor)) static void report_count(void) {
  const char *path = getenv("TAVRO_COUNT_ALLOCS");
  if (path == NULL) return;
  paused = 1;
  FILE *out = fopen(path, "w");
  if (out == NULL) return;
  fprintf(out, "%ld %ld %ld\n", calls, startup_first, startup_last);
  fclose(out);
}
