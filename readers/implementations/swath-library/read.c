/* The swath library itself, through its C interface, told the plan: the
 * plan's lines on standard input, the scorer's lines (version 2) on
 * standard output, and on standard error one note a line: what the library
 * said of a call that it returned success from, and what a call that
 * failed before anything was read said.
 *
 *   read read-only|read-write FILE [--skip ITEM]... < PLAN
 *
 * It names no path or item of its own. A field is the last component of
 * a dataset's path, and its swath the group two above it; a dimension
 * scale is a dataset of the swath's own group; what is outside a swath
 * (the structure text, the version stamp) the library reads by its own
 * names. */
#include <HE5_HdfEosDef.h>
#include <errno.h>
#include <regex.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct entry {
  char *kind, *item, *path, *attribute, *as;
  size_t rank;
  hssize_t start[HE5_DTSETRANKMAX];
  hsize_t stride[HE5_DTSETRANKMAX], count[HE5_DTSETRANKMAX];
};

static struct entry *plan;
static size_t planned;
static char **skips;
static size_t skipped;

/* The swaths the plan's fields are in: each group's path, attached once. */
static char **swath_paths;
static hid_t *swath_ids;
static size_t swaths;
static hid_t fid = -1, hdf5fid = -1;

/* What the library said on standard error during the last call, as
 * (call, words) pairs, each once, and why the last call that failed did. */
static char **said_calls, **said_words;
static size_t said;
static char why[4096];
static FILE *kept[2]; /* standard output's, standard error's */
static int saved[2] = {-1, -1};
static regex_t says;

static void *checked_alloc(size_t size) {
  void *p = calloc(size ? size : 1, 1);
  if (!p) {
    fprintf(stderr, "out of memory (%zu bytes)\n", size);
    exit(1);
  }
  return p;
}

static char *copy(const char *text, size_t length) {
  char *p = checked_alloc(length + 1);
  memcpy(p, text, length);
  return p;
}

/* A value as one line's value: each run of white space (a tab, a line end)
 * one blank. */
static void put_text(const char *text) {
  int blank = 0, started = 0;
  for (const char *c = text; *c; ++c) {
    if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\v' || *c == '\f') {
      blank = started;
    } else {
      if (blank) putchar(' ');
      putchar(*c);
      blank = 0, started = 1;
    }
  }
}

static void say(const char *key, const char *item, const char *value) {
  printf("%s%s%s\t", key, item ? " " : "", item ? item : "");
  put_text(value);
  putchar('\n');
}

/* The call about to be made, as its user writes it: should the process
 * die in it, its note names the call. */
static void through(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("through\t", stdout);
  vprintf(format, args);
  putchar('\n');
  va_end(args);
  fflush(stdout);
}

/* Standard error and standard output, kept while a call runs: HDF5's
 * error stack, where the library reports a failure, and the warnings the
 * library prints on standard output, which is the protocol's alone. */
static void listen(void) {
  fflush(stdout);
  fflush(stderr);
  for (int i = 0; i < 2; ++i) {
    int fd = fileno(kept[i]);
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0 || dup2(fd, i ? STDERR_FILENO : STDOUT_FILENO) < 0) {
      fprintf(stderr, "cannot keep the library's output: %s\n", strerror(errno));
      exit(1);
    }
  }
}

/* What was kept in FILE, whole. */
static char *kept_text(FILE *file) {
  off_t size = lseek(fileno(file), 0, SEEK_END);
  if (size < 0 || lseek(fileno(file), 0, SEEK_SET) != 0) return copy("", 0);
  char *text = checked_alloc((size_t)size + 1);
  ssize_t got = read(fileno(file), text, (size_t)size);
  text[got > 0 ? got : 0] = '\0';
  return text;
}

static void heard(void) {
  fflush(stdout);
  fflush(stderr);
  if (dup2(saved[0], STDOUT_FILENO) < 0 || dup2(saved[1], STDERR_FILENO) < 0) exit(1);
  /* What it printed on standard output: its words, one note a line. */
  char *printed = kept_text(kept[0]);
  for (char *line = strtok(printed, "\n"); line; line = strtok(NULL, "\n"))
    if (strspn(line, " \t\r") < strlen(line)) fprintf(stderr, "%s\n", line);
  free(printed);
  for (size_t i = 0; i < said; ++i) free(said_calls[i]), free(said_words[i]);
  said = 0;
  char *text = kept_text(kept[1]);
  size_t lines = 1;
  for (char *c = text; *c; ++c) lines += *c == '\n';
  free(said_calls), free(said_words);
  said_calls = checked_alloc(lines * sizeof *said_calls);
  said_words = checked_alloc(lines * sizeof *said_words);
  for (char *line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
    regmatch_t match[3];
    if (regexec(&says, line, 3, match, 0) != 0) continue;
    size_t end = (size_t)match[2].rm_eo;
    while (end > (size_t)match[2].rm_so && strchr(" \t\r\v\f", line[end - 1])) --end;
    char *call = copy(line + match[1].rm_so, (size_t)(match[1].rm_eo - match[1].rm_so));
    char *words = copy(line + match[2].rm_so, end - (size_t)match[2].rm_so);
    size_t i = 0;
    while (i < said && (strcmp(said_calls[i], call) || strcmp(said_words[i], words))) ++i;
    if (i < said) {
      free(call), free(words);
    } else {
      said_calls[said] = call, said_words[said++] = words;
    }
  }
  free(text);
}

/* Whether a call that returned STATUS succeeded; what the library said all
 * the same is a note, and where it failed, WHY says so, in its words. */
static int succeeded(long status, const char *function) {
  if (status >= 0) {
    for (size_t i = 0; i < said; ++i) fprintf(stderr, "the library: %s: %s\n", said_calls[i], said_words[i]);
    return 1;
  }
  if (said) {
    snprintf(why, sizeof why, "%s returned %ld (%s: %s)", function, status, said_calls[said - 1], said_words[said - 1]);
  } else {
    snprintf(why, sizeof why, "%s returned %ld", function, status);
  }
  return 0;
}

static const char *last_part(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

/* The group LEVELS up from PATH, as a path of its own; NULL where there
 * is none below the root. */
static char *up(const char *path, int levels) {
  size_t end = strlen(path);
  for (int i = 0; i < levels; ++i) {
    while (end > 0 && path[end - 1] != '/') --end;
    if (end <= 1) return NULL;
    --end;
  }
  return copy(path, end);
}

static hid_t swath_of(const char *group) {
  for (size_t i = 0; group && i < swaths; ++i)
    if (!strcmp(swath_paths[i], group)) return swath_ids[i];
  return -1;
}

static int the_hdf5_file(void) {
  if (hdf5fid >= 0) return 1;
  hid_t group = -1;
  through("HE5_EHidinfo(fid, &hdf5fid, &gid)");
  listen();
  herr_t status = HE5_EHidinfo(fid, &hdf5fid, &group);
  heard();
  return succeeded(status, "HE5_EHidinfo");
}

/* An attribute as HDF5 keeps it, on the file HE5_EHidinfo gives: each
 * entry's size as stored, and how many there are. The swath library hands
 * an attribute back in the stored layout, and gives neither for the
 * attributes of a dimension scale. */
static int stored(const char *path, const char *name, size_t *size, hssize_t *count) {
  if (!the_hdf5_file()) return 0;
  through("H5Aopen_by_name(hdf5fid, \"%s\", \"%s\", H5P_DEFAULT, H5P_DEFAULT)", path, name);
  listen();
  hid_t attribute = H5Aopen_by_name(hdf5fid, path, name, H5P_DEFAULT, H5P_DEFAULT);
  heard();
  if (!succeeded(attribute, "H5Aopen_by_name")) return 0;
  hid_t type = H5Aget_type(attribute), space = H5Aget_space(attribute);
  *size = type >= 0 ? H5Tget_size(type) : 0;
  *count = space >= 0 ? H5Sget_simple_extent_npoints(space) : -1;
  if (type >= 0) H5Tclose(type);
  if (space >= 0) H5Sclose(space);
  H5Aclose(attribute);
  if (*size == 0 || *count < 0) {
    snprintf(why, sizeof why, "HDF5 gives no size for %s's %s", path, name);
    return 0;
  }
  return 1;
}

/* The path of the object a reference points at: H5Rget_name, as the
 * library's C users call HDF5, with a buffer of the length it says. */
static char *name_of(hobj_ref_t reference) {
  if (!the_hdf5_file()) return NULL;
  through("H5Rget_name(hdf5fid, H5R_OBJECT, &ref /* %llu */, NULL, 0)", (unsigned long long)reference);
  listen();
  ssize_t length = H5Rget_name(hdf5fid, H5R_OBJECT, &reference, NULL, 0);
  heard();
  if (!succeeded(length, "H5Rget_name")) return NULL;
  char *name = checked_alloc((size_t)length + 1);
  through("H5Rget_name(hdf5fid, H5R_OBJECT, &ref /* %llu */, name, %zd)", (unsigned long long)reference, length + 1);
  listen();
  ssize_t again = H5Rget_name(hdf5fid, H5R_OBJECT, &reference, name, (size_t)length + 1);
  heard();
  if (!succeeded(again, "H5Rget_name")) return free(name), NULL;
  return name;
}

/* A growing line's value. */
struct text {
  char *at;
  size_t length, size;
};

static void add(struct text *t, const char *format, ...) {
  va_list args;
  for (;;) {
    va_start(args, format);
    int n = vsnprintf(t->at ? t->at + t->length : NULL, t->at ? t->size - t->length : 0, format, args);
    va_end(args);
    if (n < 0) exit(1);
    if (t->at && t->length + (size_t)n < t->size) {
      t->length += (size_t)n;
      return;
    }
    size_t size = (t->size ? t->size * 2 : 4096) + (size_t)n;
    char *grown = realloc(t->at, size);
    if (!grown) exit(1);
    t->at = grown, t->size = size;
  }
}

/* Each element of a buffer the library filled, by its number type. */
static int add_numbers(struct text *t, const void *buffer, size_t n, hid_t ntype) {
  for (size_t i = 0; i < n; ++i) {
    const char *gap = i ? " " : "";
    switch (ntype) {
      case HE5T_NATIVE_FLOAT: add(t, "%s%.17g", gap, (double)((const float *)buffer)[i]); break;
      case HE5T_NATIVE_DOUBLE: add(t, "%s%.17g", gap, ((const double *)buffer)[i]); break;
      case HE5T_NATIVE_INT: add(t, "%s%d", gap, ((const int *)buffer)[i]); break;
      case HE5T_NATIVE_UINT: add(t, "%s%u", gap, ((const unsigned *)buffer)[i]); break;
      case HE5T_NATIVE_SHORT: add(t, "%s%d", gap, ((const short *)buffer)[i]); break;
      case HE5T_NATIVE_USHORT: add(t, "%s%u", gap, ((const unsigned short *)buffer)[i]); break;
      case HE5T_NATIVE_LONG: add(t, "%s%ld", gap, ((const long *)buffer)[i]); break;
      case HE5T_NATIVE_ULONG: add(t, "%s%lu", gap, ((const unsigned long *)buffer)[i]); break;
      case HE5T_NATIVE_LLONG: add(t, "%s%lld", gap, ((const long long *)buffer)[i]); break;
      case HE5T_NATIVE_ULLONG: add(t, "%s%llu", gap, ((const unsigned long long *)buffer)[i]); break;
      case HE5T_NATIVE_SCHAR:
      case HE5T_NATIVE_INT8: add(t, "%s%d", gap, ((const int8_t *)buffer)[i]); break;
      case HE5T_NATIVE_UCHAR:
      case HE5T_NATIVE_UINT8: add(t, "%s%u", gap, ((const uint8_t *)buffer)[i]); break;
      case HE5T_NATIVE_INT16: add(t, "%s%d", gap, ((const int16_t *)buffer)[i]); break;
      case HE5T_NATIVE_UINT16: add(t, "%s%u", gap, ((const uint16_t *)buffer)[i]); break;
      case HE5T_NATIVE_INT32: add(t, "%s%d", gap, ((const int32_t *)buffer)[i]); break;
      case HE5T_NATIVE_UINT32: add(t, "%s%u", gap, ((const uint32_t *)buffer)[i]); break;
      case HE5T_NATIVE_INT64: add(t, "%s%lld", gap, (long long)((const int64_t *)buffer)[i]); break;
      case HE5T_NATIVE_UINT64: add(t, "%s%llu", gap, (unsigned long long)((const uint64_t *)buffer)[i]); break;
      default:
        snprintf(why, sizeof why, "the library's number type %lld is not one of numbers", (long long)ntype);
        return 0;
    }
  }
  return 1;
}

static size_t element_size(hid_t ntype) {
  switch (ntype) {
    case HE5T_NATIVE_FLOAT: return sizeof(float);
    case HE5T_NATIVE_DOUBLE: return sizeof(double);
    case HE5T_NATIVE_INT:
    case HE5T_NATIVE_UINT: return sizeof(int);
    case HE5T_NATIVE_SHORT:
    case HE5T_NATIVE_USHORT: return sizeof(short);
    case HE5T_NATIVE_LONG:
    case HE5T_NATIVE_ULONG: return sizeof(long);
    case HE5T_NATIVE_LLONG:
    case HE5T_NATIVE_ULLONG: return sizeof(long long);
    case HE5T_NATIVE_SCHAR:
    case HE5T_NATIVE_UCHAR:
    case HE5T_NATIVE_INT8:
    case HE5T_NATIVE_UINT8: return 1;
    case HE5T_NATIVE_INT16:
    case HE5T_NATIVE_UINT16: return 2;
    case HE5T_NATIVE_INT32:
    case HE5T_NATIVE_UINT32: return 4;
    case HE5T_NATIVE_INT64:
    case HE5T_NATIVE_UINT64: return 8;
    default: return 0;
  }
}

static int field_info(hid_t swid, const char *field, int *rank, hsize_t *dims, hid_t *ntype, char *dimlist) {
  char maxlist[HE5_HDFE_DIMBUFSIZE] = "";
  through("HE5_SWfieldinfo(swid, \"%s\", &rank, dims, ntype, dimlist, maxlist)", field);
  listen();
  herr_t status = HE5_SWfieldinfo(swid, (char *)field, rank, dims, ntype, dimlist, maxlist);
  heard();
  return succeeded(status, "HE5_SWfieldinfo");
}

/* A field: its shape, as HE5_SWfieldinfo gives it, and the plan's sample
 * of it, by HE5_SWreadfield. */
static int read_field(const struct entry *e, hid_t swid) {
  const char *field = last_part(e->path);
  int rank = 0;
  hsize_t dims[HE5_DTSETRANKMAX] = {0};
  hid_t ntype[1] = {-1};
  char dimlist[HE5_HDFE_DIMBUFSIZE] = "";
  if (!field_info(swid, field, &rank, dims, ntype, dimlist)) return 0;
  struct text t = {0};
  for (int d = 0; d < rank; ++d) add(&t, "%s%llu", d ? " " : "", (unsigned long long)dims[d]);
  say("shape", e->item, t.at ? t.at : "");
  free(t.at);
  size_t size = element_size(ntype[0]), n = 1;
  if (!size) {
    snprintf(why, sizeof why, "the library's number type %lld is not one of numbers", (long long)ntype[0]);
    return 0;
  }
  for (size_t d = 0; d < e->rank; ++d) n *= e->count[d];
  /* A pattern the library overwrites where it reads: a read that fills
   * nothing shows. */
  unsigned char *buffer = checked_alloc(n * size), *untouched = checked_alloc(n * size);
  memset(buffer, 0xA5, n * size);
  memset(untouched, 0xA5, n * size);
  struct text call = {0};
  add(&call, "HE5_SWreadfield(swid, \"%s\", start {", field);
  for (size_t d = 0; d < e->rank; ++d) add(&call, "%s%lld", d ? ", " : "", (long long)e->start[d]);
  add(&call, "}, stride {");
  for (size_t d = 0; d < e->rank; ++d) add(&call, "%s%llu", d ? ", " : "", (unsigned long long)e->stride[d]);
  add(&call, "}, count {");
  for (size_t d = 0; d < e->rank; ++d) add(&call, "%s%llu", d ? ", " : "", (unsigned long long)e->count[d]);
  add(&call, "}, buffer)");
  through("%s", call.at);
  free(call.at);
  listen();
  herr_t status = HE5_SWreadfield(swid, (char *)field, e->start, e->stride, e->count, buffer);
  heard();
  int ok = succeeded(status, "HE5_SWreadfield");
  if (ok && !memcmp(buffer, untouched, n * size)) {
    /* It said it read, and read nothing: no values came back. */
    fprintf(stderr, "HE5_SWreadfield returned %d for %s but left the buffer unfilled\n", (int)status, field);
    say("values", e->item, "");
  } else if (ok) {
    struct text values = {0};
    ok = add_numbers(&values, buffer, n, ntype[0]);
    if (ok) say("values", e->item, values.at ? values.at : "");
    free(values.at);
  }
  free(buffer), free(untouched);
  return ok;
}

/* A field of the plan whose dimensions, as the library lists them, hold
 * the scale's: HE5_SWgetdimscale reads a scale through a field. */
static const char *field_with(const char *scale, const char *swath) {
  for (size_t i = 0; i < planned; ++i) {
    char *group = strcmp(plan[i].kind, "dataset") ? NULL : up(plan[i].path, 2);
    int here = group && !strcmp(group, swath);
    free(group);
    if (!here) continue;
    int rank = 0;
    hsize_t dims[HE5_DTSETRANKMAX];
    hid_t ntype[1];
    char dimlist[HE5_HDFE_DIMBUFSIZE] = "";
    if (!field_info(swath_of(swath), last_part(plan[i].path), &rank, dims, ntype, dimlist)) continue;
    for (char *dim = strtok(dimlist, ","); dim; dim = strtok(NULL, ","))
      if (!strcmp(dim, scale)) return last_part(plan[i].path);
  }
  snprintf(why, sizeof why, "no field of the plan has the dimension %s, which HE5_SWgetdimscale reads through", scale);
  return NULL;
}

/* A scale's values: HE5_SWgetdimscale, first with no buffer, for its size
 * in bytes, then with a buffer of that size. */
static int read_scale(const struct entry *e, hid_t swid, const char *swath) {
  char *scale = (char *)last_part(e->path);
  const char *field = field_with(scale, swath);
  if (!field) return 0;
  hsize_t size = 0;
  hid_t ntype = -1;
  through("HE5_SWgetdimscale(swid, \"%s\", \"%s\", &size, &ntype, NULL)", field, scale);
  listen();
  long bytes = HE5_SWgetdimscale(swid, (char *)field, scale, &size, &ntype, NULL);
  heard();
  if (!succeeded(bytes, "HE5_SWgetdimscale")) return 0;
  void *buffer = checked_alloc((size_t)bytes);
  through("HE5_SWgetdimscale(swid, \"%s\", \"%s\", &size, &ntype, buffer)", field, scale);
  listen();
  long again = HE5_SWgetdimscale(swid, (char *)field, scale, &size, &ntype, buffer);
  heard();
  int ok = succeeded(again, "HE5_SWgetdimscale");
  if (ok && element_size(ntype) * size > (size_t)bytes) {
    snprintf(why, sizeof why, "HE5_SWgetdimscale gave %llu values in %ld bytes", (unsigned long long)size, bytes);
    ok = 0;
  }
  struct text values = {0};
  if (ok && !strcmp(e->kind, "dataset")) {
    /* A scale the plan lists as a dataset: its shape, and its sample of
     * the values. */
    char shape[32];
    snprintf(shape, sizeof shape, "%llu", (unsigned long long)size);
    say("shape", e->item, shape);
    size_t step = element_size(ntype);
    if (e->rank != 1 || e->start[0] < 0 ||
        e->start[0] + (hssize_t)(e->stride[0] * (e->count[0] - 1)) >= (hssize_t)size) {
      snprintf(why, sizeof why, "the plan's sample is not one of the %llu values HE5_SWgetdimscale gives",
               (unsigned long long)size);
      ok = 0;
    }
    for (hsize_t i = 0; ok && i < e->count[0]; ++i) {
      add(&values, "%s", i ? " " : "");
      ok = add_numbers(&values, (char *)buffer + step * ((size_t)e->start[0] + i * e->stride[0]), 1, ntype);
    }
    if (ok) say("values", e->item, values.at ? values.at : "");
  } else {
    if (ok) ok = add_numbers(&values, buffer, size, ntype);
    if (ok) say("rest", e->item, values.at ? values.at : "");
  }
  free(values.at), free(buffer);
  return ok;
}

/* A scale's attribute, by HE5_SWreaddscaleattr, in a buffer of the size
 * HDF5 keeps it in; a REFERENCE_LIST's entries, each an object reference
 * and a dimension, named by HDF5. */
static int read_scale_attribute(const struct entry *e, hid_t swid) {
  const char *scale = last_part(e->path);
  size_t size = 0;
  hssize_t count = 0;
  if (!stored(e->path, e->attribute, &size, &count)) return 0;
  int references = !strcmp(e->as, "references");
  if (references && size != 16 && size != 12) {
    snprintf(why, sizeof why, "%s's entries take %zu bytes each, in no layout known here", e->attribute, size);
    return 0;
  }
  char *buffer = checked_alloc(size * (size_t)count + 1);
  through("HE5_SWreaddscaleattr(swid, \"%s\", \"%s\", buffer)", scale, e->attribute);
  listen();
  herr_t status = HE5_SWreaddscaleattr(swid, scale, e->attribute, buffer);
  heard();
  int ok = succeeded(status, "HE5_SWreaddscaleattr");
  struct text t = {0};
  /* An entry: the reference, then the dimension, in 16 bytes as a 64-bit
   * machine writes it, or 12 as a 32-bit one does. */
  for (hssize_t i = 0; ok && references && i < count; ++i) {
    hobj_ref_t reference;
    int dim;
    memcpy(&reference, buffer + (size_t)i * size, sizeof reference);
    memcpy(&dim, buffer + (size_t)i * size + sizeof reference, sizeof dim);
    char *name = name_of(reference);
    if (!name) ok = 0;
    if (ok) add(&t, "%s%s=%d", i ? "|" : "", name, dim);
    free(name);
  }
  if (ok && !references) add(&t, "%s", buffer);
  if (ok) say("rest", e->item, t.at ? t.at : "");
  free(t.at), free(buffer);
  return ok;
}

/* A field's labels, by HE5_SWlocattrinfo for their count and
 * HE5_SWreadlocattr, which hands back a string (or NULL) for each. */
static int read_labels(const struct entry *e, hid_t swid) {
  const char *field = last_part(e->path);
  hid_t ntype = -1;
  hsize_t count = 0;
  through("HE5_SWlocattrinfo(swid, \"%s\", \"%s\", &ntype, &count)", field, e->attribute);
  listen();
  herr_t status = HE5_SWlocattrinfo(swid, field, e->attribute, &ntype, &count);
  heard();
  if (!succeeded(status, "HE5_SWlocattrinfo")) return 0;
  char **labels = checked_alloc(count * sizeof *labels);
  through("HE5_SWreadlocattr(swid, \"%s\", \"%s\", buffer)", field, e->attribute);
  listen();
  status = HE5_SWreadlocattr(swid, field, e->attribute, labels);
  heard();
  int ok = succeeded(status, "HE5_SWreadlocattr");
  struct text t = {0};
  for (hsize_t i = 0; ok && i < count; ++i) add(&t, "<%s>", labels[i] ? labels[i] : "");
  if (ok) say("rest", e->item, t.at ? t.at : "");
  for (hsize_t i = 0; ok && i < count; ++i)
    if (labels[i]) H5free_memory(labels[i]);
  free(t.at), free(labels);
  return ok;
}

/* A field's DIMENSION_LIST: a list of references per dimension, as many
 * as HE5_SWfieldinfo gives the field (HE5_SWlocattrinfo has no number type
 * for it), by HE5_SWreadlocattr, each reference named by HDF5. */
static int read_dimension_list(const struct entry *e, hid_t swid) {
  const char *field = last_part(e->path);
  int rank = 0;
  hsize_t dims[HE5_DTSETRANKMAX];
  hid_t ntype[1];
  char dimlist[HE5_HDFE_DIMBUFSIZE] = "";
  if (!field_info(swid, field, &rank, dims, ntype, dimlist)) return 0;
  if (rank <= 0) {
    snprintf(why, sizeof why, "HE5_SWfieldinfo gives %s no dimension", field);
    return 0;
  }
  hvl_t *lists = checked_alloc((size_t)rank * sizeof *lists);
  through("HE5_SWreadlocattr(swid, \"%s\", \"%s\", buffer)", field, e->attribute);
  listen();
  herr_t status = HE5_SWreadlocattr(swid, field, e->attribute, lists);
  heard();
  int ok = succeeded(status, "HE5_SWreadlocattr");
  struct text t = {0};
  for (int d = 0; ok && d < rank; ++d) {
    add(&t, "%s", d ? "|" : "");
    for (size_t i = 0; ok && i < lists[d].len; ++i) {
      char *name = name_of(((const hobj_ref_t *)lists[d].p)[i]);
      if (!name) ok = 0;
      if (ok) add(&t, "%s%s", i ? "," : "", name);
      free(name);
    }
  }
  if (ok) say("rest", e->item, t.at ? t.at : "");
  for (int d = 0; d < rank; ++d)
    if (status >= 0 && lists[d].p) H5free_memory(lists[d].p);
  free(t.at), free(lists);
  return ok;
}

/* The version stamp, by HE5_EHgetversion, which gives no size for it: a
 * buffer of the library's size for names. */
static int version(char *text) {
  through("HE5_EHgetversion(fid, version)");
  listen();
  herr_t status = HE5_EHgetversion(fid, text);
  heard();
  return succeeded(status, "HE5_EHgetversion");
}

/* A dataset of the file's own, outside every swath (the structure text),
 * by HE5_EHreadmeta: first for its size, then into a buffer of it. */
static int read_meta(const struct entry *e) {
  const char *name = last_part(e->path);
  long size = 0;
  through("HE5_EHreadmeta(fid, \"%s\", NULL, &size)", name);
  listen();
  herr_t status = HE5_EHreadmeta(fid, name, NULL, &size);
  heard();
  if (!succeeded(status, "HE5_EHreadmeta")) return 0;
  char *text = checked_alloc((size_t)size + 1);
  through("HE5_EHreadmeta(fid, \"%s\", buffer, &size)", name);
  listen();
  status = HE5_EHreadmeta(fid, name, text, &size);
  heard();
  int ok = succeeded(status, "HE5_EHreadmeta");
  if (ok) say("rest", e->item, text);
  free(text);
  return ok;
}

static int ask(const struct entry *e) {
  char *parent = up(e->path, 1), *grandparent = up(e->path, 2);
  hid_t scale_of = swath_of(parent), field_of = swath_of(grandparent);
  int ok = 0;
  if (!strcmp(e->kind, "dataset") && field_of >= 0) {
    ok = read_field(e, field_of);
  } else if (!strcmp(e->kind, "dataset") && scale_of >= 0) {
    ok = read_scale(e, scale_of, parent);
  } else if (!strcmp(e->kind, "dataset")) {
    snprintf(why, sizeof why, "%s is neither a field nor a dimension scale of a swath the library finds", e->path);
  } else if (!strcmp(e->kind, "value") && scale_of >= 0 && !strcmp(e->as, "numbers")) {
    ok = read_scale(e, scale_of, parent);
  } else if (!strcmp(e->kind, "value") && scale_of < 0 && field_of < 0 && !strcmp(e->as, "text")) {
    ok = read_meta(e);
  } else if (!strcmp(e->kind, "attribute") && scale_of >= 0 && strcmp(e->as, "numbers")) {
    ok = read_scale_attribute(e, scale_of);
  } else if (!strcmp(e->kind, "attribute") && field_of >= 0 && !strcmp(e->as, "labels")) {
    ok = read_labels(e, field_of);
  } else if (!strcmp(e->kind, "attribute") && field_of >= 0 && !strcmp(e->as, "dimension list")) {
    ok = read_dimension_list(e, field_of);
  } else if (!strcmp(e->kind, "attribute") && scale_of < 0 && field_of < 0 && !strcmp(e->attribute, "HDFEOSVersion")) {
    char text[HE5_HDFE_NAMBUFSIZE + 1] = "";
    ok = version(text);
    if (ok) say("rest", e->item, text);
  } else if (!strcmp(e->kind, "attribute")) {
    snprintf(why, sizeof why, "no call of the swath library reads the attribute %s of %s as %s", e->attribute, e->path,
             e->as);
  } else {
    snprintf(why, sizeof why, "no call of the swath library reads %s as %s", e->path, e->as);
  }
  free(parent), free(grandparent);
  return ok;
}

/* The plan's lines, each split at its tabs. */
static void read_plan(void) {
  char *line = NULL;
  size_t size = 0;
  ssize_t length;
  while ((length = getline(&line, &size, stdin)) > 0) {
    if (line[length - 1] == '\n') line[--length] = '\0';
    char *words[6] = {0};
    size_t n = 0;
    for (char *word = line, *tab; n < 6; word = tab + 1) {
      tab = strchr(word, '\t');
      words[n++] = copy(word, tab ? (size_t)(tab - word) : strlen(word));
      if (!tab) break;
    }
    if (!strcmp(words[0], "skip") && n == 2) {
      skips = realloc(skips, (skipped + 1) * sizeof *skips);
      if (!skips) exit(1);
      skips[skipped++] = words[1];
      free(words[0]);
      continue;
    }
    if (!strcmp(words[0], "plan")) {
      if (n != 2 || strcmp(words[1], "2")) fprintf(stderr, "a plan of another version: %s\n", line), exit(1);
      free(words[0]), free(words[1]);
      continue;
    }
    struct entry e = {.kind = words[0], .item = words[1], .path = words[2]};
    if (!strcmp(words[0], "dataset") && n == 5) {
      long long numbers[3 * HE5_DTSETRANKMAX];
      size_t got = 0;
      for (char *p = words[4], *end; got < 3 * HE5_DTSETRANKMAX; p = end) {
        numbers[got] = strtoll(p, &end, 10);
        if (end == p) break;
        ++got;
      }
      if (got % 3) fprintf(stderr, "a sample that is not start, stride and count: %s\n", line), exit(1);
      e.rank = got / 3;
      for (size_t d = 0; d < e.rank; ++d)
        e.start[d] = numbers[3 * d], e.stride[d] = (hsize_t)numbers[3 * d + 1],
        e.count[d] = (hsize_t)numbers[3 * d + 2];
      free(words[3]), free(words[4]);
    } else if (!strcmp(words[0], "value") && n == 4) {
      e.as = words[3];
    } else if (!strcmp(words[0], "attribute") && n == 5) {
      e.attribute = words[3], e.as = words[4];
    } else {
      fprintf(stderr, "not a line of the plan: %s\n", line);
      exit(1);
    }
    plan = realloc(plan, (planned + 1) * sizeof *plan);
    if (!plan) exit(1);
    plan[planned++] = e;
  }
  free(line);
}

/* Whether NAME is one of LIST's, which commas part. */
static int listed(const char *name, const char *list) {
  size_t length = strlen(name);
  for (const char *at = list; at && *at; at += strcspn(at, ",") + (at[strcspn(at, ",")] == ',')) {
    if (strcspn(at, ",") == length && !strncmp(at, name, length)) return 1;
  }
  return 0;
}

static int is_skipped(const char *item) {
  for (size_t i = 0; i < skipped; ++i)
    if (!strcmp(skips[i], item)) return 1;
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3 || (strcmp(argv[1], "read-only") && strcmp(argv[1], "read-write"))) {
    fprintf(stderr, "usage: %s read-only|read-write FILE [--skip ITEM]... < PLAN\n", argv[0]);
    return 2;
  }
  const char *access = argv[1], *path = argv[2];
  int write = !strcmp(access, "read-write");
  for (int i = 3; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--skip")) fprintf(stderr, "not an option: %s\n", argv[i]), exit(2);
    skips = realloc(skips, (skipped + 1) * sizeof *skips);
    if (!skips) exit(1);
    skips[skipped++] = argv[i + 1];
  }
  setvbuf(stdout, NULL, _IOLBF, 0); /* each line out as it is said */
  if (regcomp(&says, "#[0-9]+: .* in ([A-Za-z0-9_]+\\(\\)): (.+)$", REG_EXTENDED) != 0) return 1;
  kept[0] = tmpfile(), kept[1] = tmpfile();
  saved[0] = dup(STDOUT_FILENO), saved[1] = dup(STDERR_FILENO);
  if (!kept[0] || !kept[1] || saved[0] < 0 || saved[1] < 0)
    return fprintf(stderr, "cannot keep the library's output\n"), 1;
  read_plan();

  printf("protocol\t2\n");
  through("fid = HE5_SWopen(\"%s\", %s)", path, write ? "H5F_ACC_RDWR" : "H5F_ACC_RDONLY");
  listen();
  fid = HE5_SWopen(path, write ? H5F_ACC_RDWR : H5F_ACC_RDONLY);
  heard();
  int opened = succeeded(fid, "HE5_SWopen");
  /* The swaths the library finds in the file: a group two above a
   * dataset of the plan is one only if it is among them. */
  char *list = NULL;
  long size = 0;
  if (opened) {
    through("HE5_SWinqswath(\"%s\", NULL, &size)", path);
    listen();
    long found = HE5_SWinqswath(path, NULL, &size);
    heard();
    opened = succeeded(found, "HE5_SWinqswath");
  }
  if (opened) {
    list = checked_alloc((size_t)size + 1);
    through("HE5_SWinqswath(\"%s\", list, &size)", path);
    listen();
    long found = HE5_SWinqswath(path, list, &size);
    heard();
    opened = succeeded(found, "HE5_SWinqswath");
  }
  /* Each swath that holds a field of the plan, attached in turn. */
  swath_paths = checked_alloc((planned + 1) * sizeof *swath_paths);
  swath_ids = checked_alloc((planned + 1) * sizeof *swath_ids);
  for (size_t i = 0; opened && i < planned; ++i) {
    char *group = strcmp(plan[i].kind, "dataset") ? NULL : up(plan[i].path, 2);
    if (!group || swath_of(group) >= 0 || !listed(last_part(group), list)) {
      free(group);
      continue;
    }
    through("swid = HE5_SWattach(fid, \"%s\")", last_part(group));
    listen();
    hid_t swid = HE5_SWattach(fid, last_part(group));
    heard();
    opened = succeeded(swid, "HE5_SWattach");
    swath_paths[swaths] = group, swath_ids[swaths++] = swid;
  }
  free(list);
  if (opened && !swaths)
    snprintf(why, sizeof why, "no dataset of the plan is a field of a swath the library finds"), opened = 0;
  if (!opened) {
    fprintf(stderr, "%s (%s)\n", why, access);
    return 1;
  }
  say("opened", NULL, "yes");
  char text[HE5_HDFE_NAMBUFSIZE + 1] = "";
  if (version(text)) {
    say("version", NULL, text);
  } else {
    fprintf(stderr, "%s\n", why);
  }
  for (size_t i = 0; i < planned; ++i) {
    if (is_skipped(plan[i].item)) continue;
    say("asking", NULL, plan[i].item);
    if (!ask(&plan[i])) say("error", plan[i].item, why);
  }
  int status = 0;
  for (size_t i = 0; i < swaths; ++i) {
    through("HE5_SWdetach(swid)");
    listen();
    herr_t detached = HE5_SWdetach(swath_ids[i]);
    heard();
    if (!succeeded(detached, "HE5_SWdetach")) fprintf(stderr, "%s\n", why), status = 1;
  }
  through("HE5_SWclose(fid)");
  listen();
  herr_t closed = HE5_SWclose(fid);
  heard();
  if (!succeeded(closed, "HE5_SWclose")) fprintf(stderr, "%s\n", why), status = 1;
  return status;
}
