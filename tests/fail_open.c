/* Preloaded into the writer to make the swath library's reads of its own
 * structure text fail, as they do when memory runs out inside them.
 * TAVRO_FAIL_OPEN_AT=N: the Nth open of the dataset StructMetadata.0, by
 * either of HDF5's open calls, fails.
 * TAVRO_COUNT_OPENS=path: at exit, the number of those opens is written to
 * path. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <hdf5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static long opens;

static int this_one_fails(const char *name) {
  const size_t length = strlen(name);
  const char *const target = "StructMetadata.0";
  if (length < strlen(target) || strcmp(name + length - strlen(target), target) != 0) return 0;
  const char *at = getenv("TAVRO_FAIL_OPEN_AT");
  return ++opens == (at != NULL ? atol(at) : 0);
}

hid_t H5Dopen1(hid_t location, const char *name) {
  static hid_t (*real)(hid_t, const char *);
  if (real == NULL) real = (hid_t(*)(hid_t, const char *))dlsym(RTLD_NEXT, "H5Dopen1");
  return this_one_fails(name) ? H5I_INVALID_HID : real(location, name);
}

hid_t H5Dopen2(hid_t location, const char *name, hid_t access) {
  static hid_t (*real)(hid_t, const char *, hid_t);
  if (real == NULL) real = (hid_t(*)(hid_t, const char *, hid_t))dlsym(RTLD_NEXT, "H5Dopen2");
  return this_one_fails(name) ? H5I_INVALID_HID : real(location, name, access);
}

__attribute__((destructor)) static void report_count(void) {
  const char *path = getenv("TAVRO_COUNT_OPENS");
  if (path == NULL) return;
  FILE *out = fopen(path, "w");
  if (out == NULL) return;
  fprintf(out, "%ld\n", opens);
  fclose(out);
}
