/* A reader of TAVRO.test.he5 through HDF5's C library that prints the
 * scorer's lines, for the fields alone: the rest of the file reads as "not
 * read".
 *   h5cc -o read_hdf5 readers/examples/read_hdf5.c
 *   make readers-score READER=./read_hdf5 */
#include <hdf5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  static const char *names[] = {"Geolocation Fields/Time", "Geolocation Fields/Pressure", "Data Fields/PressureGrid",
                                "Data Fields/TestMatrix", "Data Fields/AvkMatrix"};
  const char *no_spaces = getenv("TAVRO_GROUP_NAMES");
  setvbuf(stdout, NULL, _IOLBF, 0); /* each line out as it is said */
  printf("protocol\t1\nversion\tHDF5 %d.%d.%d\n", H5_VERS_MAJOR, H5_VERS_MINOR, H5_VERS_RELEASE);
  hid_t file = argc > 1 ? H5Fopen(argv[1], H5F_ACC_RDONLY, H5P_DEFAULT) : -1;
  if (file < 0) return printf("error open\tH5Fopen failed\n"), 1;
  printf("opened\tyes\n");
  for (int i = 0; i < 5; ++i) {
    char path[128];
    snprintf(path, sizeof path, "/HDFEOS/SWATHS/TAVRO/%s", names[i]);
    if (no_spaces && !strcmp(no_spaces, "no-spaces")) *strchr(path + 21, ' ') = '_';
    hid_t set = H5Dopen2(file, path, H5P_DEFAULT), space = H5Dget_space(set);
    hsize_t dims[3], start[3] = {0}, stride[3] = {1, 1, 1}, count[3];
    int rank = H5Sget_simple_extent_dims(space, dims, NULL);
    printf("shape %s\t", strchr(names[i], '/') + 1);
    for (int d = 0; d < rank; ++d) printf("%llu%s", (unsigned long long)dims[d], d + 1 < rank ? " " : "\n");
    memcpy(count, dims, sizeof dims);
    if (rank == 3) stride[0] = 1000, count[0] = (dims[0] + 999) / 1000; /* every 1000th step */
    hsize_t n = 1;
    for (int d = 0; d < rank; ++d) n *= count[d];
    H5Sselect_hyperslab(space, H5S_SELECT_SET, start, stride, count, NULL);
    hid_t memory = H5Screate_simple(1, &n, NULL);
    double *values = malloc(n * sizeof *values);
    if (H5Dread(set, H5T_NATIVE_DOUBLE, memory, space, H5P_DEFAULT, values) < 0) {
      printf("error %s\tH5Dread failed\n", strchr(names[i], '/') + 1);
    } else {
      printf("values %s\t", strchr(names[i], '/') + 1);
      for (hsize_t k = 0; k < n; ++k) printf("%g%s", values[k], k + 1 < n ? " " : "\n");
    }
    free(values), H5Sclose(memory), H5Sclose(space), H5Dclose(set);
  }
  return H5Fclose(file) < 0;
}
