#!/bin/sh
# reader: Fortran, swath library, read-only
# releases: bookworm trixie forky
# cells: values
# note: Time, AvkMatrix: he5_swrdfld returned -1
# shows: he5_swrdfld returned -1
# feature: Time is appendable (its maximum size along the time axis is unlimited); opened read-only, the library's read of such a field first extends it, which fails ("no write intent on file")
# title: he5_swrdfld fails (-1, "no write intent on file") on an appendable field of a file opened with HE5F_ACC_RDONLY
# expected: he5_swrdfld returns 0 with Time's first two values, -7777 -7777
# thread: none found
# The program, in Fortran, built here with Debian's gfortran.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/read.f90" <<'END'
program read_only
  implicit none
  integer, parameter :: he5f_acc_rdonly = 101
  integer, external :: he5_swopen, he5_swattach, he5_swrdfld, he5_swdetach, he5_swclose
  integer :: fid, swid, status
  integer*8 :: start(1) = 0, stride(1) = 1, count(1) = 2
  double precision :: time(2) = 0
  character(len=4096) :: path
  call get_command_argument(1, path)
  fid = he5_swopen(trim(path), he5f_acc_rdonly)
  swid = he5_swattach(fid, 'TAVRO')
  status = he5_swrdfld(swid, 'Time', start, stride, count, time)
  print '(a, i0, a, 2f9.1)', 'he5_swrdfld returned ', status, ', Time:', time
  status = he5_swdetach(swid)
  status = he5_swclose(fid)
end program
END
gfortran -o "$dir/read" "$dir/read.f90" -lhe5_hdfeos && "$dir/read" "$1"
