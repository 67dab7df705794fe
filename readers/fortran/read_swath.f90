! Reads TAVRO.test.he5 through the HDF-EOS5 swath library's own Fortran
! interface, the path an instrument team's Fortran code takes, and prints
! what it read as "key<TAB>value" lines, as read_hdf5 does.
!
! Each routine takes its C function's arguments in the same order; counts
! and dimension vectors are integer*8 and in Fortran's order, fastest
! first, which the interface reverses. The constants are the C header's.
!
!   read_swath FILE ACCESS STEP   (ACCESS: read-only or read-write)
program read_swath
  implicit none
  integer, parameter :: he5f_acc_rdwr = 100, he5f_acc_rdonly = 101
  integer, external :: he5_swopen, he5_swattach, he5_swfldinfo, he5_swrdfld, he5_swdetach, he5_swclose
  integer, external :: he5_ehgetver, he5_swreaddscaleattr
  integer*8, external :: he5_swinqgflds, he5_swinqdflds, he5_swgetdimscale
  character(len=4096) :: path, access, arg
  character(len=64) :: version
  character(len=1024) :: list
  integer :: fid, swid, status, step, ranks(16), types(16), flags
  integer*8 :: n

  call get_command_argument(1, path)
  call get_command_argument(2, access)
  call get_command_argument(3, arg)
  read (arg, *) step
  flags = he5f_acc_rdonly
  if (access == 'read-write') flags = he5f_acc_rdwr
  fid = he5_swopen(trim(path), flags)
  if (fid < 0) then
    call say('error open', 'he5_swopen returned -1')
    stop
  end if
  version = ''
  if (he5_ehgetver(fid, version) >= 0) call say('version', trim(c_text(version)))
  swid = he5_swattach(fid, 'TAVRO')
  if (swid < 0) then
    call say('error open', 'he5_swattach returned -1')
    stop
  end if
  call say('opened', 'yes')
  ! The fields as the swath lists them.
  list = ''
  n = he5_swinqgflds(swid, list, ranks, types)
  call say('geolocation fields', trim(list))
  list = ''
  n = he5_swinqdflds(swid, list, ranks, types)
  call say('data fields', trim(list))

  call field_double('Time', 1)
  call field_float('Pressure', 1)
  call field_float('PressureGrid', 1)
  call field_float('TestMatrix', 1)
  call field_float('AvkMatrix', step)

  call scale('nPrs', 'PressureGrid')
  call scale('nTime', 'Time')
  call scale_attribute('nPrs', 'CLASS')
  call scale_attribute('nPrs', 'NAME')
  call scale_attribute('nTime', 'CLASS')
  call scale_attribute('nTime', 'NAME')
  call say('rest HDFEOSVersion', trim(c_text(version)))

  status = he5_swdetach(swid)
  status = he5_swclose(fid)

contains

  subroutine say(key, value)
    character(len=*), intent(in) :: key, value
    write (*, '(a)') key // achar(9) // value
    flush (6)
  end subroutine

  function c_text(text) result(cut)
    character(len=*), intent(in) :: text
    character(len=:), allocatable :: cut
    integer :: nul
    nul = index(text, achar(0))
    if (nul == 0) then
      cut = trim(text)
    else
      cut = text(1:nul - 1)
    end if
  end function

  ! A line of numbers, written as it goes: a field's 255,555 values would
  ! be slow to gather into one string first.
  subroutine say_numbers(key, values)
    character(len=*), intent(in) :: key
    real*8, intent(in) :: values(:)
    character(len=32) :: one
    integer :: i
    write (*, '(a)', advance='no') key // achar(9)
    do i = 1, size(values)
      write (one, '(es24.16)') values(i)
      write (*, '(a)', advance='no') ' ' // trim(adjustl(one))
    end do
    write (*, '(a)') ''
    flush (6)
  end subroutine

  ! A field's shape, reported fastest first and turned back here, and the
  ! slab of its sampled values: every STEP-th time step, the time axis
  ! last in Fortran's order.
  subroutine shape_and_slab(name, step, rank, start, stride, count, total)
    character(len=*), intent(in) :: name
    integer, intent(in) :: step
    integer, intent(out) :: rank
    integer*8, intent(out) :: start(8), stride(8), count(8), total
    integer*8 :: dims(8)
    integer :: ntype(8), i
    character(len=256) :: dimlist, maxlist
    character(len=128) :: shape
    dims = 0
    rank = -1
    if (he5_swfldinfo(swid, name, rank, dims, ntype, dimlist, maxlist) < 0) then
      call say('error ' // name, 'he5_swfldinfo returned -1')
      rank = -1
      return
    end if
    shape = ''
    do i = rank, 1, -1
      write (shape, '(a,1x,i0)') trim(shape), dims(i)
    end do
    call say('shape ' // name, trim(adjustl(shape)))
    start = 0
    stride = 1
    count = dims
    stride(rank) = step
    count(rank) = (dims(rank) + step - 1) / step
    total = product(count(1:rank))
  end subroutine

  subroutine field_float(name, step)
    character(len=*), intent(in) :: name
    integer, intent(in) :: step
    integer :: rank
    integer*8 :: start(8), stride(8), count(8), total
    real*4, allocatable :: values(:)
    call shape_and_slab(name, step, rank, start, stride, count, total)
    if (rank < 0) return
    allocate (values(total))
    values = 0
    if (he5_swrdfld(swid, name, start, stride, count, values) < 0) then
      call say('error ' // name, 'he5_swrdfld returned -1')
    else
      call say_numbers('values ' // name, real(values, 8))
    end if
  end subroutine

  subroutine field_double(name, step)
    character(len=*), intent(in) :: name
    integer, intent(in) :: step
    integer :: rank
    integer*8 :: start(8), stride(8), count(8), total
    real*8, allocatable :: values(:)
    call shape_and_slab(name, step, rank, start, stride, count, total)
    if (rank < 0) return
    allocate (values(total))
    values = 0
    if (he5_swrdfld(swid, name, start, stride, count, values) < 0) then
      call say('error ' // name, 'he5_swrdfld returned -1')
    else
      call say_numbers('values ' // name, values)
    end if
  end subroutine

  ! A scale's values, asked of a field that names its dimension: first
  ! with a null buffer (%val(0)), which returns the scale's size, then
  ! with a buffer of that size, as the interface's users do.
  subroutine scale(dimension, field)
    character(len=*), intent(in) :: dimension, field
    real*8, allocatable :: values(:)
    real*4, allocatable :: levels(:)
    integer*8 :: size, got
    integer :: ntype
    size = 0
    got = he5_swgetdimscale(swid, field, dimension, size, ntype, %val(0_8))
    if (got >= 0) then
      allocate (values(max(size, 1_8)), levels(max(size, 1_8)))
      values = 0
      levels = 0
      if (dimension == 'nTime') then
        got = he5_swgetdimscale(swid, field, dimension, size, ntype, values)
      else
        got = he5_swgetdimscale(swid, field, dimension, size, ntype, levels)
        values = real(levels, 8)
      end if
    end if
    if (got < 0) then
      call say('error ' // dimension // ' scale', 'he5_swgetdimscale returned -1')
    else
      call say_numbers('rest ' // dimension // ' scale', values(1:size))
    end if
  end subroutine

  subroutine scale_attribute(dimension, name)
    character(len=*), intent(in) :: dimension, name
    character(len=256) :: text
    text = ''
    if (he5_swreaddscaleattr(swid, dimension, name, text) < 0) then
      call say('error ' // dimension // ' ' // name, 'he5_swreaddscaleattr returned -1')
    else
      call say('rest ' // dimension // ' ' // name, c_text(text))
    end if
  end subroutine

end program
