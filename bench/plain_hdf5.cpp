// The same five datasets, types, shapes, chunking and values, written the
// way an HDF5 programmer would without the swath layer: the comparison
// side of the benchmark. Writes plain.h5 in the current directory.
#include <hdf5.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// main builds the arrays in memory and hands each dataset to write_dataset, which creates it,
// writes it whole in one call and releases its identifiers. A failed create or write ends the
// process with status 1.
constexpr hsize_t kSteps = 255555;
constexpr hsize_t kLevels = 10;

void write_dataset(hid_t file, const char *name, hid_t type, int rank, const hsize_t *dims, const hsize_t *maxdims,
                   const hsize_t *chunk, const void *data) {
  const hid_t space = H5Screate_simple(rank, dims, maxdims);
  const hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
  // Without a chunk shape the layout stays contiguous, which HDF5 accepts only for fixed
  // dimensions; a dataset with an unlimited dimension must pass one.
  if (chunk != nullptr) H5Pset_chunk(plist, rank, chunk);
  const hid_t dataset = H5Dcreate2(file, name, type, space, H5P_DEFAULT, plist, H5P_DEFAULT);
  // The same type describes the file and the memory, so no conversion takes place.
  if (dataset < 0 || H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) {
    std::fprintf(stderr, "plain_hdf5: cannot write %s\n", name);
    std::exit(1);
  }
  H5Dclose(dataset);
  H5Pclose(plist);
  H5Sclose(space);
}

}  // namespace

int main() {
  const std::vector<float> press = {1000, 900, 800, 700, 600, 500, 400, 300, 200, 100};
  const std::vector<double> atime(kSteps, -7777.0);
  const std::vector<float> matrix(kLevels * kLevels, -8888.0f);
  const std::vector<float> amatrix(kSteps * kLevels * kLevels, -9999.0f);

  const hid_t file = H5Fcreate("plain.h5", H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file < 0) return 1;
  const hsize_t levels[1] = {kLevels};
  const hsize_t time[1] = {kSteps};
  const hsize_t time_max[1] = {H5S_UNLIMITED};
  const hsize_t time_chunk[1] = {100};
  const hsize_t square[2] = {kLevels, kLevels};
  const hsize_t avk[3] = {kSteps, kLevels, kLevels};
  const hsize_t avk_max[3] = {H5S_UNLIMITED, kLevels, kLevels};
  // A chunk holds 100 * 10 * 10 floats, 40000 bytes. The 255555 steps take 2556 chunks, the last
  // with 55 steps in use.
  const hsize_t avk_chunk[3] = {100, kLevels, kLevels};

  write_dataset(file, "PressureGrid", H5T_NATIVE_FLOAT, 1, levels, nullptr, nullptr, press.data());
  write_dataset(file, "Pressure", H5T_NATIVE_FLOAT, 1, levels, nullptr, nullptr, press.data());
  write_dataset(file, "Time", H5T_NATIVE_DOUBLE, 1, time, time_max, time_chunk, atime.data());
  write_dataset(file, "TestMatrix", H5T_NATIVE_FLOAT, 2, square, nullptr, nullptr, matrix.data());
  write_dataset(file, "AvkMatrix", H5T_NATIVE_FLOAT, 3, avk, avk_max, avk_chunk, amatrix.data());
  // Closing can still have data to flush, so its result decides the exit status.
  return H5Fclose(file) < 0 ? 1 : 0;
}
