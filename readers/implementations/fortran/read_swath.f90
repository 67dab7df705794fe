! Reads an HDF-EOS5 swath through the swath library's own Fortran
! interface, the path an instrument team's Fortran code takes, and prints
! what it read as "key<TAB>value" lines, as read_hdf5 does. It is told what
! to ask by the plan, in its line form, on standard input, and picks for
! each entry the call the interface has for such a thing: a dataset is a
! field of the swath (the group above the fields' groups), a dataset in
! the swath's own group a dimension scale, any other dataset of text the
! structure text; an attribute of an object in a group of the swath a
! field's local attribute, of a scale a scale's attribute, and the
! library's version its own.
!
! Each routine takes its C function's arguments in the same order; counts
! and dimension vectors are integer*8 and in Fortran's order, fastest
! first, which the interface reverses. The constants are the C header's.
! The references it hands out are HDF5's: HDF5's own Fortran interface
! names them, on the same file.
!
!   read_swath ACCESS FILE [--skip ITEM]... < PLAN
!
! ACCESS: read-only or read-write.
program read_swath
  use, intrinsic :: iso_c_binding
  use hdf5
  use lines
  implicit none
  integer, parameter :: he5f_acc_rdwr = 100, he5f_acc_rdonly = 101
  integer, parameter :: he5t_native_double = 11
  integer, external :: he5_swopen, he5_swattach, he5_swfldinfo, he5_swrdfld, he5_swdetach, he5_swclose
  integer, external :: he5_ehgetver, he5_swreaddscaleattr, he5_ehreadmeta, he5_swlattrinfo, he5_swrdlattr
  integer*8, external :: he5_swinqgflds, he5_swinqdflds, he5_swgetdimscale
  character(len=4096) :: path, access
  character(len=64) :: version
  character(len=1024) :: list
  character(len=:), allocatable :: swath
  integer :: fid, swid, status, ranks(16), types(16), flags, i, err
  integer(hid_t) :: hdf5file
  integer*8 :: n

  call get_command_argument(1, access)
  call get_command_argument(2, path)
  call take_skips(3)
  call read_plan()
  call say('protocol', '2')
  flags = he5f_acc_rdonly
  if (access == 'read-write') flags = he5f_acc_rdwr
  ! The swath: the group its fields' groups are in.
  swath = ''
  do i = 1, size(plan)
    if (plan(i)%kind == 'dataset') then
      swath = parent(parent(plan(i)%path))
      exit
    end if
  end do
  fid = he5_swopen(trim(path), flags)
  if (fid < 0) then
    call say('version', '? (' // compiled_by() // ')')
    call say('error open', 'he5_swopen returned -1')
    stop
  end if
  version = ''
  if (he5_ehgetver(fid, version) >= 0) then
    call say('version', trim(c_text(version)) // ' (' // compiled_by() // ')')
  else
    call say('version', '? (' // compiled_by() // ')')
  end if
  swid = he5_swattach(fid, base_name(swath))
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
  ! HDF5's interface, for the references alone.
  call h5open_f(err)
  call h5fopen_f(trim(path), H5F_ACC_RDONLY_F, hdf5file, err)

  do i = 1, size(plan)
    associate (e => plan(i))
      if (.not. asks(e%item)) cycle
      if (e%kind == 'dataset') then
        call field(e)
      else if (e%kind == 'value' .and. parent(e%path) == swath .and. e%form == 'numbers') then
        call scale(e%item, base_name(e%path))
      else if (e%kind == 'value' .and. e%form == 'text') then
        call structure_text(e%item, base_name(e%path))
      else if (e%kind == 'attribute' .and. parent(parent(e%path)) == swath) then
        if (e%form == 'labels') then
          call labels(e%item, base_name(e%path), e%name)
        else if (e%form == 'dimension list') then
          call dimension_list(e%item, base_name(e%path), e%name)
        else
          call say('error ' // e%item, 'no call here for a local attribute written as ' // e%form)
        end if
      else if (e%kind == 'attribute' .and. parent(e%path) == swath) then
        if (e%form == 'references') then
          call reference_list(e%item, e%path, e%name)
        else if (e%form == 'text') then
          call scale_attribute(e%item, base_name(e%path), e%name)
        else
          call say('error ' // e%item, 'no call here for a scale''s attribute written as ' // e%form)
        end if
      else if (e%kind == 'attribute' .and. e%name == 'HDFEOSVersion') then
        call say('rest ' // e%item, trim(c_text(version)))
      else
        call say('error ' // e%item, 'the swath library has no call for it')
      end if
    end associate
  end do
  call h5fclose_f(hdf5file, err)

  status = he5_swdetach(swid)
  status = he5_swclose(fid)

contains

  ! A field's shape, reported fastest first and turned back here, and the
  ! slab of the plan's sample, turned round the same way.
  subroutine shape_and_slab(e, rank, start, stride, count, total, ntype)
    type(entry_t), intent(in) :: e
    integer, intent(out) :: rank, ntype
    integer*8, intent(out) :: start(8), stride(8), count(8), total
    integer*8 :: dims(8)
    integer :: ntypes(8), i
    character(len=256) :: dimlist, maxlist
    character(len=128) :: shape
    dims = 0
    rank = -1
    if (he5_swfldinfo(swid, base_name(e%path), rank, dims, ntypes, dimlist, maxlist) < 0) then
      call say('error ' // e%item, 'he5_swfldinfo returned -1')
      rank = -1
      return
    end if
    ntype = ntypes(1)
    shape = ''
    do i = rank, 1, -1
      write (shape, '(a,1x,i0)') trim(shape), dims(i)
    end do
    call say('shape ' // e%item, trim(adjustl(shape)))
    start = 0
    stride = 1
    count = dims
    do i = 1, min(rank, e%rank)
      start(rank - i + 1) = e%start(i)
      stride(rank - i + 1) = e%stride(i)
      count(rank - i + 1) = e%count(i)
    end do
    total = product(count(1:rank))
  end subroutine

  ! A field's sample, in a buffer of its own type.
  subroutine field(e)
    type(entry_t), intent(in) :: e
    integer :: rank, ntype
    integer*8 :: start(8), stride(8), count(8), total
    real*4, allocatable :: values(:)
    real*8, allocatable :: doubles(:)
    call shape_and_slab(e, rank, start, stride, count, total, ntype)
    if (rank < 0) return
    if (ntype == he5t_native_double) then
      allocate (doubles(total))
      doubles = 0
      status = he5_swrdfld(swid, base_name(e%path), start, stride, count, doubles)
    else
      allocate (values(total))
      values = 0
      status = he5_swrdfld(swid, base_name(e%path), start, stride, count, values)
    end if
    if (status < 0) then
      call say('error ' // e%item, 'he5_swrdfld returned -1')
    else if (ntype == he5t_native_double) then
      call say_numbers('values ' // e%item, doubles)
    else
      call say_numbers('values ' // e%item, real(values, 8))
    end if
  end subroutine

  ! The first field of the plan along DIMENSION: a scale is asked of a
  ! field that names its dimension.
  function field_along(dimension) result(name)
    character(len=*), intent(in) :: dimension
    character(len=:), allocatable :: name
    integer*8 :: dims(8)
    integer :: ntype(8), rank, i
    character(len=256) :: dimlist, maxlist
    name = ''
    do i = 1, size(plan)
      if (plan(i)%kind /= 'dataset') cycle
      dimlist = ''
      if (he5_swfldinfo(swid, base_name(plan(i)%path), rank, dims, ntype, dimlist, maxlist) < 0) cycle
      if (index(',' // trim(dimlist) // ',', ',' // dimension // ',') > 0) then
        name = base_name(plan(i)%path)
        return
      end if
    end do
  end function

  ! A scale's values, asked of a field that names its dimension: first
  ! with a null buffer (%val(0)), which returns the scale's size and type,
  ! then with a buffer of that size and type, as the interface's users do.
  subroutine scale(key, dimension)
    character(len=*), intent(in) :: key, dimension
    real*8, allocatable :: values(:)
    real*4, allocatable :: levels(:)
    integer*8 :: size, got
    integer :: ntype
    character(len=:), allocatable :: field
    field = field_along(dimension)
    size = 0
    got = he5_swgetdimscale(swid, field, dimension, size, ntype, %val(0_8))
    if (got >= 0) then
      allocate (values(max(size, 1_8)), levels(max(size, 1_8)))
      values = 0
      levels = 0
      if (ntype == he5t_native_double) then
        got = he5_swgetdimscale(swid, field, dimension, size, ntype, values)
      else
        got = he5_swgetdimscale(swid, field, dimension, size, ntype, levels)
        values = real(levels, 8)
      end if
    end if
    if (got < 0) then
      call say('error ' // key, 'he5_swgetdimscale returned -1')
    else
      call say_numbers('rest ' // key, values(1:size))
    end if
  end subroutine

  subroutine scale_attribute(key, dimension, name)
    character(len=*), intent(in) :: key, dimension, name
    character(len=256) :: text
    text = ''
    if (he5_swreaddscaleattr(swid, dimension, name, text) < 0) then
      call say('error ' // key, 'he5_swreaddscaleattr returned -1')
    else
      call say('rest ' // key, c_text(text))
    end if
  end subroutine

  ! The structure text, into a buffer that holds it (the swath library
  ! keeps it in parts of 32,000 characters at most).
  subroutine structure_text(key, name)
    character(len=*), intent(in) :: key, name
    character(len=65536) :: text
    integer*8 :: size
    size = len(text)
    ! A NUL in the buffer: without one the wrapper takes the blank buffer
    ! for a string of its caller's, and fills a copy of its own instead.
    text = ''
    text(len(text):len(text)) = char(0)
    if (he5_ehreadmeta(fid, name, text, size) < 0) then
      call say('error ' // key, 'he5_ehreadmeta returned -1')
    else if (len_trim(c_text(text)) == 0) then
      call say('error ' // key, 'he5_ehreadmeta returned 0 but left the buffer blank')
      call say('rest ' // key, '')
    else
      call say('rest ' // key, c_text(text))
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
  subroutine reference_list(key, node, name)
    character(len=*), intent(in) :: key, node, name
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
    call h5aopen_by_name_f(hdf5file, node, name, attr, err)
    if (err /= 0) then
      call say('error ' // key, 'h5aopen_by_name_f failed')
      return
    end if
    call h5aget_type_f(attr, stored, err)
    call h5tget_size_f(stored, bytes, err)
    call h5tclose_f(stored, err)
    call h5aclose_f(attr, err)
    stride = int(bytes) / 4
    if (stride /= 3 .and. stride /= 4) then
      call say('error ' // key, 'entries in no layout known here')
      return
    end if
    words = 0
    if (he5_swreaddscaleattr(swid, base_name(node), name, words) < 0) then
      call say('error ' // key, 'he5_swreaddscaleattr returned -1')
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
    call say('rest ' // key, text)
  end subroutine

  ! A field's DIMENSION_LABELS: variable-length C strings, where an
  ! unlabelled dimension is a null pointer, printed as <>.
  subroutine labels(key, field, name)
    character(len=*), intent(in) :: key, field, name
    type(c_ptr), allocatable :: texts(:)
    integer :: ntype
    integer*8 :: count
    count = 0
    if (he5_swlattrinfo(swid, field, name, ntype, count) < 0) then
      call say('error ' // key, 'he5_swlattrinfo returned -1')
      return
    end if
    allocate (texts(max(count, 1_8)))
    texts = c_null_ptr
    if (he5_swrdlattr(swid, field, name, texts) < 0) then
      call say('error ' // key, 'he5_swrdlattr returned -1')
      return
    end if
    call say('rest ' // key, labelled(texts(1:count)))
  end subroutine

  ! A field's DIMENSION_LIST: per dimension, a variable-length list
  ! (hvl_t) of references to the scales attached there.
  subroutine dimension_list(key, field, name)
    character(len=*), intent(in) :: key, field, name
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
    if (he5_swfldinfo(swid, field, rank, dims, ntype, dimlist, maxlist) < 0) then
      call say('error ' // key, 'he5_swfldinfo returned -1')
      return
    end if
    allocate (lists(rank))
    lists = list_t(0, c_null_ptr)
    if (he5_swrdlattr(swid, field, name, lists) < 0) then
      call say('error ' // key, 'he5_swrdlattr returned -1')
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
    call say('rest ' // key, text)
  end subroutine

end program
