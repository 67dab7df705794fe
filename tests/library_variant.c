/* Preloaded into the writer to make the storage library behave as another
 * library might: do less than asked while reporting success, as the swath
 * library's own calls do when they cannot read their structure text
 * part-way through, record something else, or do more.
 * TAVRO_DROP_CALLS="name ...": these calls (H5DSset_label,
 * H5DSattach_scale, H5Dextend, H5Dwrite) return success having done
 * nothing, on the dataset whose name ends with TAVRO_DROP_OBJECT.
 * TAVRO_EDIT_TEXT="from|to": each write of the structure text has the
 * first "from" in it replaced by "to", of the same length.
 * TAVRO_ALSO_ATTACH=path: when the scale nPrs is first attached, it is
 * also attached to every dimension of the dataset at path, and each is
 * labelled nPrs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <hdf5.h>
#include <stdlib.h>
#include <string.h>

#define REAL(fn) \
  static __typeof__(fn) *real; \
  if (real == NULL) real = (__typeof__(fn) *)dlsym(RTLD_NEXT, #fn)

static int names_end_with(hid_t object, const char *suffix) {
  char name[512];
  const ssize_t length = H5Iget_name(object, name, sizeof name);
  const size_t wanted = strlen(suffix);
  return length > 0 && (size_t)length >= wanted && strcmp(name + length - wanted, suffix) == 0;
}

static int drops(const char *call, hid_t object) {
  const char *calls = getenv("TAVRO_DROP_CALLS");
  const char *suffix = getenv("TAVRO_DROP_OBJECT");
  if (calls == NULL || suffix == NULL) return 0;
  const size_t length = strlen(call);
  for (const char *at = calls; (at = strstr(at, call)) != NULL; at += length)
    if ((at == calls || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
      return names_end_with(object, suffix);
  return 0;
}

herr_t H5DSset_label(hid_t did, unsigned idx, const char *label) {
  REAL(H5DSset_label);
  return drops("H5DSset_label", did) ? 0 : real(did, idx, label);
}

static void attach_also(hid_t scale, herr_t (*attach)(hid_t, hid_t, unsigned)) {
  static int done;
  const char *path = getenv("TAVRO_ALSO_ATTACH");
  if (done || path == NULL || !names_end_with(scale, "/nPrs")) return;
  done = 1;
  const hid_t file = H5Iget_file_id(scale);
  const hid_t dataset = H5Dopen2(file, path, H5P_DEFAULT);
  const hid_t space = H5Dget_space(dataset);
  const int rank = H5Sget_simple_extent_ndims(space);
  for (int i = 0; i < rank; ++i) {
    attach(dataset, scale, (unsigned)i);
    H5DSset_label(dataset, (unsigned)i, "nPrs");
  }
  H5Sclose(space);
  H5Dclose(dataset);
  H5Fclose(file);
}

herr_t H5DSattach_scale(hid_t did, hid_t dsid, unsigned idx) {
  REAL(H5DSattach_scale);
  if (drops("H5DSattach_scale", did)) return 0;
  attach_also(dsid, real);
  return real(did, dsid, idx);
}

herr_t H5Dextend(hid_t dset_id, const hsize_t size[]) {
  REAL(H5Dextend);
  return drops("H5Dextend", dset_id) ? 0 : real(dset_id, size);
}

herr_t H5Dwrite(hid_t dset_id, hid_t mem_type_id, hid_t mem_space_id, hid_t file_space_id, hid_t plist_id,
                const void *buf) {
  REAL(H5Dwrite);
  if (drops("H5Dwrite", dset_id)) return 0;
  const char *edit = getenv("TAVRO_EDIT_TEXT");
  const char *bar = edit != NULL ? strchr(edit, '|') : NULL;
  if (bar == NULL || !names_end_with(dset_id, "StructMetadata.0"))
    return real(dset_id, mem_type_id, mem_space_id, file_space_id, plist_id, buf);
  /* The structure text is one fixed-size string. */
  static char copy[1 << 16];
  const size_t size = H5Tget_size(mem_type_id);
  if (size == 0 || size > sizeof copy) return -1;
  memcpy(copy, buf, size);
  copy[size - 1] = '\0';
  const size_t from = (size_t)(bar - edit);
  for (char *at = copy; *at != '\0'; ++at) {
    if (strncmp(at, edit, from) == 0) {
      if (strlen(bar + 1) == from) memcpy(at, bar + 1, from);
      break;
    }
  }
  return real(dset_id, mem_type_id, mem_space_id, file_space_id, plist_id, copy);
}
