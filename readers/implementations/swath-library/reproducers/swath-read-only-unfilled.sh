#!/bin/sh
# reader: HDF-EOS5 swath library, read-only
# releases: bookworm trixie forky
# cells: values
# note: HE5_SWreadfield returned 0 for Time but left the buffer unfilled
# shows: HE5_SWreadfield returned 0, Time: 123 456
# feature: Time is appendable (its maximum size along the time axis is unlimited); opened read-only, the library's read of such a field first extends it, which fails ("no write intent on file"), and HE5_SWreadfield returns 0 all the same, with nothing read
# title: HE5_SWreadfield returns 0 but reads nothing from an appendable field of a file opened with H5F_ACC_RDONLY
# expected: HE5_SWreadfield returns 0 and fills the buffer: Time's first two values, -7777 -7777; or it returns -1
# thread: none found
# The program, in C, built here against Debian's libhe5-hdfeos-dev.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/read.c" <<'END'
#include <HE5_HdfEosDef.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  hid_t fid = HE5_SWopen(argv[1], H5F_ACC_RDONLY);
  hid_t swid = HE5_SWattach(fid, "TAVRO");
  hssize_t start[1] = {0};
  hsize_t count[1] = {2};
  double time[2] = {123, 456}; /* what is here after the read was not read */
  herr_t status = HE5_SWreadfield(swid, "Time", start, NULL, count, time);
  printf("HE5_SWreadfield returned %d, Time: %g %g\n", (int)status, time[0], time[1]);
  HE5_SWdetach(swid);
  HE5_SWclose(fid);
  return 0;
}
END
cc -o "$dir/read" "$dir/read.c" -I/usr/include/hdf-eos5 -I/usr/include/hdf5/serial -lhe5_hdfeos \
  -L/usr/lib/"$(gcc -dumpmachine)"/hdf5/serial -lhdf5 && "$dir/read" "$1"
