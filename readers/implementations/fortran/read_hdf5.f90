! Reads an HDF5 file through HDF5's own Fortran interface, as a Fortran
! program of an instrument team would, and prints what it read as
! "key<TAB>value" lines: the version, "opened", per dataset of the plan its
! shape and sampled values, and per item of the rest what came back, or
! HDF5's own words ("error ITEM<TAB>...") where a call failed. It is told
! what to ask by the plan, in its line form, on standard input.
!
! Fortran keeps arrays fastest dimension first: the shapes HDF5 reports
! here are the file's reversed, and are printed turned back, slowest first;
! the plan's samples are turned round the same way. Values are printed in
! memory order, which is the file's order.
!
!   read_hdf5 FILE [--skip ITEM]... < PLAN
program read_hdf5
  use, intrinsic :: iso_c_binding
  use hdf5
  use lines
  implicit none
  character(len=4096) :: path, arg
  integer :: err, majnum, minnum, relnum, i
  integer(hid_t) :: file
  type(c_ptr) :: buf  ! what each F2003 read fills

  call get_command_argument(1, path)
  call take_skips(2)
  call read_plan()
  call say('protocol', '2')
  call h5open_f(err)
  call h5get_libversion_f(majnum, minnum, relnum, err)
  write (arg, '(i0,".",i0,".",i0)') majnum, minnum, relnum
  call say('version', trim(arg) // ' (' // compiled_by() // ')')
  ! The library's own report of a failure is noise here: the calls' status
  ! is what each line says.
  call h5eset_auto_f(0, err)
  call h5fopen_f(trim(path), H5F_ACC_RDONLY_F, file, err)
  if (err /= 0) then
    call say('error open', 'h5fopen_f failed')
    stop
  end if
  call say('opened', 'yes')

  do i = 1, size(plan)
    associate (e => plan(i))
      if (.not. asks(e%item)) cycle
      if (e%kind == 'dataset') then
        call field(e)
      else if (e%kind == 'value' .and. e%form == 'text') then
        call structure_text(e%item, e%path)
      else if (e%kind == 'value') then
        call scale_values(e%item, e%path)
      else if (e%form == 'references') then
        call reference_list(e%item, e%path, e%name)
      else if (e%form == 'dimension list') then
        call dimension_list(e%item, e%path, e%name)
      else if (e%form == 'labels') then
        call labels(e%item, e%path, e%name)
      else if (e%form == 'text') then
        call text_attribute(e%item, e%path, e%name)
      else
        call numbers_attribute(e%item, e%path, e%name)
      end if
    end associate
  end do

  call h5fclose_f(file, err)
  call h5close_f(err)

contains

  ! A dataset's shape and the plan's sample of its values, whose
  ! dimensions, slowest first in the plan, are fastest first here.
  subroutine field(e)
    type(entry_t), intent(in) :: e
    integer(hid_t) :: dset, space, memory
    integer :: rank, i
    integer(hsize_t) :: dims(7), maxdims(7), count(7), stride(7), start(7)
    real(c_double), allocatable, target :: values(:)
    character(len=128) :: shape
    character(len=:), allocatable :: name
    name = e%item
    call h5dopen_f(file, e%path, dset, err)
    if (err /= 0) then
      call say('error ' // name, 'h5dopen_f failed')
      return
    end if
    call h5dget_space_f(dset, space, err)
    call h5sget_simple_extent_ndims_f(space, rank, err)
    call h5sget_simple_extent_dims_f(space, dims, maxdims, err)
    shape = ''
    do i = rank, 1, -1
      write (shape, '(a,1x,i0)') trim(shape), dims(i)
    end do
    call say('shape ' // name, trim(adjustl(shape)))
    start = 0
    stride = 1
    count = dims
    do i = 1, min(rank, e%rank)
      start(rank - i + 1) = e%start(i)
      stride(rank - i + 1) = e%stride(i)
      count(rank - i + 1) = e%count(i)
    end do
    call h5sselect_hyperslab_f(space, H5S_SELECT_SET_F, start(1:rank), count(1:rank), err, stride(1:rank))
    call h5screate_simple_f(rank, count(1:rank), memory, err)
    allocate (values(product(count(1:rank))))
    call h5dread_f(dset, H5T_NATIVE_DOUBLE, values, [int(size(values), hsize_t)], err, memory, space)
    if (err /= 0) then
      call say('error ' // name, 'h5dread_f failed')
    else
      call say_numbers('values ' // name, values)
    end if
    call h5sclose_f(memory, err)
    call h5sclose_f(space, err)
    call h5dclose_f(dset, err)
  end subroutine

  ! A dataset's values, whole (a scale's).
  subroutine scale_values(key, node)
    character(len=*), intent(in) :: key, node
    integer(hid_t) :: dset, space
    integer(hsize_t) :: dims(7), maxdims(7), n
    real(c_double), allocatable, target :: values(:)
    call h5dopen_f(file, node, dset, err)
    if (err /= 0) then
      call say('error ' // key, 'h5dopen_f failed')
      return
    end if
    call h5dget_space_f(dset, space, err)
    call h5sget_simple_extent_npoints_f(space, n, err)
    dims = 1
    dims(1) = n
    allocate (values(n))
    call h5dread_f(dset, H5T_NATIVE_DOUBLE, values, dims, err)
    if (err /= 0) then
      call say('error ' // key, 'h5dread_f failed')
    else
      call say_numbers('rest ' // key, values)
    end if
    call h5sclose_f(space, err)
    call h5dclose_f(dset, err)
  end subroutine

  ! A fixed-length text attribute, read as text of its own length.
  subroutine text_attribute(key, node, name)
    character(len=*), intent(in) :: key, node, name
    integer(hid_t) :: object, attr, stored, memory
    integer(size_t) :: length
    character(len=256), target :: text
    logical :: variable
    call h5oopen_f(file, node, object, err)
    if (err /= 0) then
      call say('error ' // key, 'h5oopen_f failed')
      return
    end if
    call h5aopen_f(object, name, attr, err)
    if (err /= 0) then
      call say('error ' // key, 'h5aopen_f failed')
      call h5oclose_f(object, err)
      return
    end if
    call h5aget_type_f(attr, stored, err)
    call h5tis_variable_str_f(stored, variable, err)
    call h5tget_size_f(stored, length, err)
    if (variable) then
      call say('error ' // key, 'a variable-length string')
    else
      call h5tcopy_f(H5T_FORTRAN_S1, memory, err)
      call h5tset_size_f(memory, length, err)
      text = ''
      buf = c_loc(text)
      call h5aread_f(attr, memory, buf, err)
      if (err /= 0) then
        call say('error ' // key, 'h5aread_f failed')
      else
        call say('rest ' // key, trim(c_text(text(1:length))))
      end if
      call h5tclose_f(memory, err)
    end if
    call h5tclose_f(stored, err)
    call h5aclose_f(attr, err)
    call h5oclose_f(object, err)
  end subroutine

  ! The name of the object a reference points to.
  function referred(ref) result(name)
    type(hobj_ref_t_f), intent(in) :: ref
    character(len=:), allocatable :: name
    name = path_of(file, ref)
  end function

  ! A scale's REFERENCE_LIST: a compound of the field that refers to it and
  ! the dimension it is attached at, read into a matching derived type.
  subroutine reference_list(key, node, name)
    character(len=*), intent(in) :: key, node, name
    type, bind(c) :: entry_t
      integer(haddr_t) :: dataset
      integer(c_int) :: dimension
    end type
    type(entry_t), allocatable, target :: entries(:)
    type(hobj_ref_t_f) :: ref
    integer(hid_t) :: dset, attr, space, memory
    integer(hsize_t) :: dims(7), maxdims(7)
    integer(size_t) :: offset
    type(entry_t), target :: one(2)
    character(len=:), allocatable :: text
    integer :: i
    call h5dopen_f(file, node, dset, err)
    call h5aopen_f(dset, name, attr, err)
    if (err /= 0) then
      call say('error ' // key, 'h5aopen_f failed')
      call h5dclose_f(dset, err)
      return
    end if
    call h5aget_space_f(attr, space, err)
    call h5sget_simple_extent_dims_f(space, dims, maxdims, err)
    allocate (entries(dims(1)))
    offset = int(loc(one(2)) - loc(one(1)), size_t)
    call h5tcreate_f(H5T_COMPOUND_F, offset, memory, err)
    offset = int(loc(one(1)%dimension) - loc(one(1)%dataset), size_t)
    call h5tinsert_f(memory, 'dataset', 0_size_t, H5T_STD_REF_OBJ, err)
    call h5tinsert_f(memory, 'dimension', offset, H5T_NATIVE_INTEGER, err)
    buf = c_loc(entries(1))
    call h5aread_f(attr, memory, buf, err)
    if (err /= 0) then
      call say('error ' // key, 'h5aread_f failed')
    else
      text = ''
      do i = 1, size(entries)
        ref%ref = entries(i)%dataset
        if (i > 1) text = text // '|'
        text = text // referred(ref) // '=' // trim(adjustl(itoa(int(entries(i)%dimension))))
      end do
      call say('rest ' // key, text)
    end if
    call h5tclose_f(memory, err)
    call h5sclose_f(space, err)
    call h5aclose_f(attr, err)
    call h5dclose_f(dset, err)
  end subroutine

  function itoa(n) result(text)
    integer, intent(in) :: n
    character(len=16) :: text
    write (text, '(i0)') n
  end function

  ! A field's DIMENSION_LIST: per dimension, a variable-length list of
  ! references to the scales attached there.
  subroutine dimension_list(key, node, name)
    character(len=*), intent(in) :: key, node, name
    type(hvl_t), allocatable, target :: lists(:)
    integer(haddr_t), pointer :: refs(:)
    type(hobj_ref_t_f) :: ref
    integer(hid_t) :: dset, attr, space, memory
    integer(hsize_t) :: dims(7), maxdims(7)
    character(len=:), allocatable :: text
    integer :: i, j
    call h5dopen_f(file, node, dset, err)
    call h5aopen_f(dset, name, attr, err)
    if (err /= 0) then
      call say('error ' // key, 'h5aopen_f failed')
      call h5dclose_f(dset, err)
      return
    end if
    call h5aget_space_f(attr, space, err)
    call h5sget_simple_extent_dims_f(space, dims, maxdims, err)
    allocate (lists(dims(1)))
    call h5tvlen_create_f(H5T_STD_REF_OBJ, memory, err)
    buf = c_loc(lists(1))
    call h5aread_f(attr, memory, buf, err)
    if (err /= 0) then
      call say('error ' // key, 'h5aread_f failed')
    else
      text = ''
      do i = 1, size(lists)
        if (i > 1) text = text // '|'
        if (lists(i)%len > 0) then
          call c_f_pointer(lists(i)%p, refs, [lists(i)%len])
          do j = 1, size(refs)
            ref%ref = refs(j)
            if (j > 1) text = text // ','
            text = text // referred(ref)
          end do
        end if
      end do
      call say('rest ' // key, text)
    end if
    call h5tclose_f(memory, err)
    call h5sclose_f(space, err)
    call h5aclose_f(attr, err)
    call h5dclose_f(dset, err)
  end subroutine

  ! A field's DIMENSION_LABELS: variable-length strings, where an
  ! unlabelled dimension is a null pointer, printed as <>.
  subroutine labels(key, node, name)
    character(len=*), intent(in) :: key, node, name
    type(c_ptr), allocatable, target :: texts(:)
    integer(hid_t) :: dset, attr, space, memory
    integer(hsize_t) :: dims(7), maxdims(7)
    call h5dopen_f(file, node, dset, err)
    call h5aopen_f(dset, name, attr, err)
    if (err /= 0) then
      call say('error ' // key, 'h5aopen_f failed')
      call h5dclose_f(dset, err)
      return
    end if
    call h5aget_space_f(attr, space, err)
    call h5sget_simple_extent_dims_f(space, dims, maxdims, err)
    allocate (texts(dims(1)))
    ! In memory as stored: variable-length C strings.
    call h5aget_type_f(attr, memory, err)
    buf = c_loc(texts(1))
    call h5aread_f(attr, memory, buf, err)
    if (err /= 0) then
      call say('error ' // key, 'h5aread_f failed')
    else
      call say('rest ' // key, labelled(texts))
    end if
    call h5tclose_f(memory, err)
    call h5sclose_f(space, err)
    call h5aclose_f(attr, err)
    call h5dclose_f(dset, err)
  end subroutine

  ! A dataset of one fixed-length string (the swath library's structure
  ! text).
  subroutine structure_text(key, node)
    character(len=*), intent(in) :: key, node
    integer(hid_t) :: dset, stored, memory
    integer(size_t) :: length
    character(len=:), allocatable, target :: text
    call h5dopen_f(file, node, dset, err)
    if (err /= 0) then
      call say('error ' // key, 'h5dopen_f failed')
      return
    end if
    call h5dget_type_f(dset, stored, err)
    call h5tget_size_f(stored, length, err)
    allocate (character(len=length) :: text)
    call h5tcopy_f(H5T_FORTRAN_S1, memory, err)
    call h5tset_size_f(memory, length, err)
    buf = c_loc(text)
    call h5dread_f(dset, memory, buf, err)
    if (err /= 0) then
      call say('error ' // key, 'h5dread_f failed')
    else
      call say('rest ' // key, c_text(text))
    end if
    call h5tclose_f(memory, err)
    call h5tclose_f(stored, err)
    call h5dclose_f(dset, err)
  end subroutine

  ! An attribute of numbers, as doubles.
  subroutine numbers_attribute(key, node, name)
    character(len=*), intent(in) :: key, node, name
    integer(hid_t) :: object, attr, space
    integer(hsize_t) :: n
    real(c_double), allocatable, target :: values(:)
    call h5oopen_f(file, node, object, err)
    if (err /= 0) then
      call say('error ' // key, 'h5oopen_f failed')
      return
    end if
    call h5aopen_f(object, name, attr, err)
    if (err /= 0) then
      call say('error ' // key, 'h5aopen_f failed')
      call h5oclose_f(object, err)
      return
    end if
    call h5aget_space_f(attr, space, err)
    call h5sget_simple_extent_npoints_f(space, n, err)
    allocate (values(max(n, 1_hsize_t)))
    buf = c_loc(values(1))
    call h5aread_f(attr, H5T_NATIVE_DOUBLE, buf, err)
    if (err /= 0) then
      call say('error ' // key, 'h5aread_f failed')
    else
      call say_numbers('rest ' // key, values(1:n))
    end if
    call h5sclose_f(space, err)
    call h5aclose_f(attr, err)
    call h5oclose_f(object, err)
  end subroutine

end program
