// Prints the description of one file: the sweeps read hundreds of files,
// each in a process of its own, as many at once as they run writers, since
// the HDF5 library is not built thread-safe.
#include <cstdio>
#include <exception>

#include "hdf5_file.hpp"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  try {
    std::fputs(tavro_test::describe(argv[1]).c_str(), stdout);
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
