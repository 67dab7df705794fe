! Reads TAVRO.test.he5 through the HDF-EOS5 swath library's own Fortran
! interface, the path an instrument team's Fortran code takes, and prints
! what it read as "key<TAB>value" lines, as read_hdf5 does.
!
! Each routine takes its C function's arguments in the same order; counts
! and dimension vectors are integer*8 and in Fortran's order, fastest
! first, which the interface reverses. The constants are the C header's.
! The references it hands out are HDF5's: HDF5's own Fortran interface
! names them, on the same file.
!
!   read_swath FILE ACCESS STEP [--skip ITEM]...
!
! ACCESS: read-only or read-write; ITEM: one not to ask again, since asking
! it ended the process before.
program read_swath
  use, intrinsic :: iso_c_binding
  use hdf5
  use lines
  implicit none
  integer, parameter :: he5f_acc_rdwr = 100, he5f_acc_rdonly = 101
  integer, external :: he5_swopen, he5_swattach, he5_swfldinfo, he5_swrdfld, he5_swdetach, he5_swclose
  integer, external :: he5_ehgetver, he5_swreaddscaleattr, he5_ehreadmeta, he5_swlattrinfo, he5_swrdlattr
  integer*8, external :: he5_swinqgflds, he5_swinqdflds, he5_swgetdimscale
  character(len=4096) :: path, access, arg
  character(len=64) :: version
  character(len=1024) :: list
  integer :: fid, swid, status, step, ranks(16), types(16), flags, i, err
  integer(hid_t) :: hdf5file
  integer*8 :: n

  call get_command_argument(1, path)
  call get_command_argument(2, access)
  call get_command_argument(3, arg)
  read (arg, *) step
  call take_skips(4)
  call say('protocol', '1')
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
  ! The fields as the swath lists them, for a person reading along: on
  ! standard error, as they are no answer of the protocol's.
  list = ''
  n = he5_swinqgflds(swid, list, ranks, types)
  write (0, '(a)') 'geolocation fields: ' // trim(list)
  list = ''
  n = he5_swinqdflds(swid, list, ranks, types)
  write (0, '(a)') 'data fields: ' // trim(list)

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
  if (asks('HDFEOSVersion')) call say('rest HDFEOSVersion', trim(c_text(version)))
  call structure_text()
  ! HDF5's interface, for the references alone.
  call h5open_f(err)
  call h5fopen_f(trim(path), H5F_ACC_RDONLY_F, hdf5file, err)
  call reference_list('nPrs')
  call reference_list('nTime')
  ! Last, the variable-length attributes, which can end a process.
  call labels('PressureGrid')
  call labels('AvkMatrix')
  call dimension_list('Time')
  call dimension_list('Pressure')
  call dimension_list('PressureGrid')
  call dimension_list('AvkMatrix')
  call h5fclose_f(hdf5file, err)

  status = he5_swdetach(swid)
  status = he5_swclose(fid)

contains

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
    if (.not. asks(name)) return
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
    if (.not. asks(name)) return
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
    if (.not. asks(dimension // ' scale')) return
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
    if (.not. asks(dimension // ' ' // name)) return
    text = ''
    if (he5_swreaddscaleattr(swid, dimension, name, text) < 0) then
      call say('error ' // dimension // ' ' // name, 'he5_swreaddscaleattr returned -1')
    else
      call say('rest ' // dimension // ' ' // name, c_text(text))
    end if
  end subroutine

  ! The structure text, into a buffer that holds it (the swath library
  ! keeps it in parts of 32,000 characters at most).
  subroutine structure_text()
    character(len=65536) :: text
    integer*8 :: size
    if (.not. asks('StructMetadata.0')) return
    size = len(text)
    ! A NUL in the buffer: without one the wrapper takes the blank buffer
    ! for a string of its caller's, and fills a copy of its own instead.
    text = ''
    text(len(text):len(text)) = char(0)
    if (he5_ehreadmeta(fid, 'StructMetadata.0', text, size) < 0) then
      call say('error StructMetadata.0', 'he5_ehreadmeta returned -1')
    else if (len_trim(c_text(text)) == 0) then
      call say('error StructMetadata.0', 'he5_ehreadmeta returned 0 but left the buffer blank')
      call say('rest StructMetadata.0', '')
    else
      call say('rest StructMetadata.0', c_text(text))
    end if
  end subroutine

  ! The path of the object an HDF5 object reference points at.
  function referred(address) result(name)
    integer(haddr_t), intent(in) :: address
    character(len=:), allocatable :: name
    type(hobj_ref_t_f) :: ref
    ref%ref = address
    name = path_of(hdf5file, ref)
  end function

  ! A scale's REFERENCE_LIST: entries of an object reference and the
  ! dimension, 16 bytes each. The interface gives no count for it, so a
  ! zeroed buffer is read up to its first null reference.
  subroutine reference_list(dimension)
    character(len=*), intent(in) :: dimension
    ! Entries as the file stores them, which the library hands back with
    ! no conversion: 16 bytes from a 64-bit machine's file, 12 from a
    ! 32-bit one's; HDF5's size of the stored type says which.
    integer(c_int32_t) :: words(4 * 64)
    integer(c_int64_t) :: dataset
    integer(hid_t) :: attr, stored
    integer(size_t) :: bytes
    character(len=:), allocatable :: text
    character(len=16) :: number
    integer :: i, stride, err
    if (.not. asks(dimension // ' REFERENCE_LIST')) return
    call h5aopen_by_name_f(hdf5file, '/HDFEOS/SWATHS/TAVRO/' // dimension, 'REFERENCE_LIST', attr, err)
    if (err /= 0) then
      call say('error ' // dimension // ' REFERENCE_LIST', 'h5aopen_by_name_f failed')
      return
    end if
    call h5aget_type_f(attr, stored, err)
    call h5tget_size_f(stored, bytes, err)
    call h5tclose_f(stored, err)
    call h5aclose_f(attr, err)
    stride = int(bytes) / 4
    if (stride /= 3 .and. stride /= 4) then
      call say('error ' // dimension // ' REFERENCE_LIST', 'entries in no layout known here')
      return
    end if
    words = 0
    if (he5_swreaddscaleattr(swid, dimension, 'REFERENCE_LIST', words) < 0) then
      call say('error ' // dimension // ' REFERENCE_LIST', 'he5_swreaddscaleattr returned -1')
      return
    end if
    text = ''
    do i = 0, size(words) / stride - 1
      dataset = transfer(words(stride * i + 1:stride * i + 2), dataset)
      if (dataset == 0) exit
      write (number, '(i0)') words(stride * i + 3)
      if (i > 0) text = text // '|'
      text = text // referred(int(dataset, haddr_t)) // '=' // trim(number)
    end do
    call say('rest ' // dimension // ' REFERENCE_LIST', text)
  end subroutine

  ! A field's DIMENSION_LABELS: variable-length C strings, where an
  ! unlabelled dimension is a null pointer, printed as <>.
  subroutine labels(field)
    character(len=*), intent(in) :: field
    type(c_ptr), allocatable :: texts(:)
    integer :: ntype
    integer*8 :: count
    if (.not. asks(field // ' DIMENSION_LABELS')) return
    count = 0
    if (he5_swlattrinfo(swid, field, 'DIMENSION_LABELS', ntype, count) < 0) then
      call say('error ' // field // ' DIMENSION_LABELS', 'he5_swlattrinfo returned -1')
      return
    end if
    allocate (texts(max(count, 1_8)))
    texts = c_null_ptr
    if (he5_swrdlattr(swid, field, 'DIMENSION_LABELS', texts) < 0) then
      call say('error ' // field // ' DIMENSION_LABELS', 'he5_swrdlattr returned -1')
      return
    end if
    call say('rest ' // field // ' DIMENSION_LABELS', labelled(texts(1:count)))
  end subroutine

  ! A field's DIMENSION_LIST: per dimension, a variable-length list
  ! (hvl_t) of references to the scales attached there.
  subroutine dimension_list(field)
    character(len=*), intent(in) :: field
    type, bind(c) :: list_t
      integer(c_size_t) :: len
      type(c_ptr) :: p
    end type
    type(list_t), allocatable :: lists(:)
    integer(c_int64_t), pointer :: refs(:)
    character(len=:), allocatable :: text
    integer*8 :: dims(8)
    integer :: ntype(8), rank, i, j
    character(len=256) :: dimlist, maxlist
    if (.not. asks(field // ' DIMENSION_LIST')) return
    if (he5_swfldinfo(swid, field, rank, dims, ntype, dimlist, maxlist) < 0) then
      call say('error ' // field // ' DIMENSION_LIST', 'he5_swfldinfo returned -1')
      return
    end if
    allocate (lists(rank))
    lists = list_t(0, c_null_ptr)
    if (he5_swrdlattr(swid, field, 'DIMENSION_LIST', lists) < 0) then
      call say('error ' // field // ' DIMENSION_LIST', 'he5_swrdlattr returned -1')
      return
    end if
    text = ''
    do i = 1, rank
      if (i > 1) text = text // '|'
      if (lists(i)%len > 0) then
        call c_f_pointer(lists(i)%p, refs, [lists(i)%len])
        do j = 1, size(refs)
          if (j > 1) text = text // ','
          text = text // referred(int(refs(j), haddr_t))
        end do
      end if
    end do
    call say('rest ' // field // ' DIMENSION_LIST', text)
  end subroutine

end program
