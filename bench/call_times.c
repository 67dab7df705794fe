/* Preloaded into the writer by the benchmark: times each storage call the
 * writer makes, and the start-up and buffer fill before the first one.
 * TAVRO_CALL_TIMES=path: at a normal exit, one line per call,
 * "seconds<TAB>name", in call order. Calls that the swath library makes of
 * its own functions are not counted again. */
#define _GNU_SOURCE
#include <HE5_HdfEosDef.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Each wrapper below takes the name of a library function, finds the real one through REAL and
   brackets it with begin and end. The shared depth counter tells outermost calls from nested ones,
   and only the outermost reach record and its table, which report writes out at exit. H5Fopen and
   H5Fclose stand apart: they leave depth alone and time the whole span between them. The state is
   plain statics without locks, so the figures rely on one thread making the calls. */
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

enum { kMaxCalls = 128 };
static struct {
  /* Longer labels are cut to 47 characters; after "HE5_SWdefdatafield " that leaves 28 for the
     field name. */
  char name[48];
  double seconds;
} calls[kMaxCalls];
static int ncalls;
static int depth;
static double started;
static int first_seen;

/* Runs when the loader initialises this library, before the program's main, so the start-up entry
   covers what main does ahead of its first timed call. */
__attribute__((constructor)) static void start(void) { started = now(); }

static void record(const char *what, const char *detail, double seconds) {
  /* Once the table is full, later calls are dropped and the first 128 entries stand. */
  if (ncalls == kMaxCalls) return;
  snprintf(calls[ncalls].name, sizeof calls[ncalls].name, "%s%s%s", what, detail ? " " : "", detail ? detail : "");
  calls[ncalls++].seconds = seconds;
}

static double begin(void) {
  /* The post-increment tests the depth as it was before this call, so 0 means an outermost one.
     The start-up entry is recorded before the returned time is taken, which keeps its cost out of
     the first call. */
  if (depth++ == 0 && !first_seen) {
    first_seen = 1;
    record("start-up and buffer fill", NULL, now() - started);
  }
  return now();
}

static void end(const char *what, const char *detail, double t0) {
  /* A nested call leaves depth at 1 or more and records nothing; its time stays inside the outer
     call's. With one call inside another, depth goes 1, 2, 1, 0 and only the last step adds an
     entry. */
  if (--depth == 0) record(what, detail, now() - t0);
}

/* RTLD_NEXT looks past this library to the next definition; a plain call by name would come back
   to the wrapper. Each wrapper has its own static pointer, looked up once and before begin takes
   the time. */
#define REAL(fn) \
  static __typeof__(fn) *real; \
  if (real == NULL) real = (__typeof__(fn) *)dlsym(RTLD_NEXT, #fn)

hid_t HE5_SWopen(const char *filename, uintn flags) {
  REAL(HE5_SWopen);
  const double t0 = begin();
  const hid_t r = real(filename, flags);
  end("HE5_SWopen", NULL, t0);
  return r;
}

hid_t HE5_SWcreate(hid_t fid, const char *swathname) {
  REAL(HE5_SWcreate);
  const double t0 = begin();
  const hid_t r = real(fid, swathname);
  end("HE5_SWcreate", NULL, t0);
  return r;
}

herr_t HE5_SWdefdim(hid_t swathID, char *dimname, hsize_t dim) {
  REAL(HE5_SWdefdim);
  const double t0 = begin();
  const herr_t r = real(swathID, dimname, dim);
  end("HE5_SWdefdim", dimname, t0);
  return r;
}

herr_t HE5_SWdefchunk(hid_t swathID, int ndims, const hsize_t *dim) {
  REAL(HE5_SWdefchunk);
  const double t0 = begin();
  const herr_t r = real(swathID, ndims, dim);
  end("HE5_SWdefchunk", ndims == 1 ? "rank 1" : "rank 3", t0);
  return r;
}

herr_t HE5_SWdefgeofield(hid_t swathID, const char *fieldname, char *dimlist, char *maxdimlist, hid_t ntype,
                         int merge) {
  REAL(HE5_SWdefgeofield);
  const double t0 = begin();
  const herr_t r = real(swathID, fieldname, dimlist, maxdimlist, ntype, merge);
  end("HE5_SWdefgeofield", fieldname, t0);
  return r;
}

herr_t HE5_SWdefdatafield(hid_t swathID, const char *fieldname, char *dimlist, char *maxdimlist, hid_t ntype,
                          int merge) {
  REAL(HE5_SWdefdatafield);
  const double t0 = begin();
  const herr_t r = real(swathID, fieldname, dimlist, maxdimlist, ntype, merge);
  end("HE5_SWdefdatafield", fieldname, t0);
  return r;
}

herr_t HE5_SWdefdimscale(hid_t swathID, char *dimname, const hsize_t dimsize, hid_t numbertype, void *datbuff) {
  REAL(HE5_SWdefdimscale);
  const double t0 = begin();
  const herr_t r = real(swathID, dimname, dimsize, numbertype, datbuff);
  end("HE5_SWdefdimscale", dimname, t0);
  return r;
}

herr_t HE5_SWwritefield(hid_t swathID, char *fieldname, const hssize_t start[], const hsize_t stride[],
                        const hsize_t edge[], void *data) {
  REAL(HE5_SWwritefield);
  const double t0 = begin();
  const herr_t r = real(swathID, fieldname, start, stride, edge, data);
  end("HE5_SWwritefield", fieldname, t0);
  return r;
}

herr_t HE5_SWdetach(hid_t swathID) {
  REAL(HE5_SWdetach);
  const double t0 = begin();
  const herr_t r = real(swathID);
  end("HE5_SWdetach", NULL, t0);
  return r;
}

herr_t HE5_SWclose(hid_t fid) {
  REAL(HE5_SWclose);
  const double t0 = begin();
  const herr_t r = real(fid);
  end("HE5_SWclose", NULL, t0);
  return r;
}

herr_t H5Oclose(hid_t id) {
  REAL(H5Oclose);
  const double t0 = begin();
  const herr_t r = real(id);
  end("H5Oclose (leftover objects)", NULL, t0);
  return r;
}

herr_t H5close(void) {
  REAL(H5close);
  const double t0 = begin();
  const herr_t r = real();
  end("H5close", NULL, t0);
  return r;
}

/* The writer's only file open of its own is the read-back of the finished
 * file, which ends with that file's close. */
static double read_back_started = -1;

hid_t H5Fopen(const char *filename, unsigned flags, hid_t fapl) {
  REAL(H5Fopen);
  /* An open made inside a timed call has depth above 0 and does not start the span. */
  if (depth == 0) read_back_started = now();
  return real(filename, flags, fapl);
}

herr_t H5Fclose(hid_t id) {
  REAL(H5Fclose);
  const herr_t r = real(id);
  /* The real close has already run, so its time counts in the span. Going back to -1 keeps a later
     close without a matching open from adding an entry. */
  if (depth == 0 && read_back_started >= 0) {
    record("read-back of the finished file", NULL, now() - read_back_started);
    read_back_started = -1;
  }
  return r;
}

int rename(const char *from, const char *to) {
  REAL(rename);
  const double t0 = begin();
  const int r = real(from, to);
  end("rename over the previous file", NULL, t0);
  return r;
}

int fsync(int fd) {
  REAL(fsync);
  const double t0 = begin();
  const int r = real(fd);
  /* Each outermost sync adds its own entry under this one label, so a reader has to add them up. */
  end("fsync of the file and its directory", NULL, t0);
  return r;
}

__attribute__((destructor)) static void report(void) {
  const char *path = getenv("TAVRO_CALL_TIMES");
  if (path == NULL) return;
  FILE *out = fopen(path, "w");
  if (out == NULL) return;
  /* The name comes last on the line because it may contain spaces. */
  for (int i = 0; i < ncalls; ++i) fprintf(out, "%.6f\t%s\n", calls[i].seconds, calls[i].name);
  fclose(out);
}
