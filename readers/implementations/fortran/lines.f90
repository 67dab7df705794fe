! The lines the harness reads from the Fortran programs, "key<TAB>value",
! each on a line of its own and flushed, so that a process that dies
! leaves what it said; and the items not to ask again, since asking them
! ended the process before ("--skip ITEM" on the command line). Built
! with HDF5's h5fc, as both programs are.
module lines
  use, intrinsic :: iso_c_binding
  use hdf5
  implicit none
  private
  public :: take_skips, asks, say, say_numbers, c_text, labelled, path_of
  character(len=256) :: skips(16)
  integer :: nskips = 0

contains

  ! The "--skip ITEM" pairs of the command line, from argument FIRST on.
  subroutine take_skips(first)
    integer, intent(in) :: first
    character(len=256) :: arg
    integer :: i
    i = first
    do while (i < command_argument_count())
      call get_command_argument(i, arg)
      if (arg == '--skip' .and. nskips < size(skips)) then
        nskips = nskips + 1
        call get_command_argument(i + 1, skips(nskips))
      end if
      i = i + 2
    end do
  end subroutine

  ! Whether to ask KEY, said first: should the process end there, the last
  ! such line names it.
  logical function asks(key)
    character(len=*), intent(in) :: key
    integer :: i
    asks = .false.
    do i = 1, nskips
      if (trim(skips(i)) == key) return
    end do
    call say('asking', key)
    asks = .true.
  end function

  ! One line: tabs and line ends inside the value become blanks.
  subroutine say(key, value)
    character(len=*), intent(in) :: key, value
    character(len=len(value)) :: line
    integer :: i
    line = value
    do i = 1, len(line)
      if (line(i:i) == achar(9) .or. line(i:i) == achar(10) .or. line(i:i) == achar(13)) line(i:i) = ' '
    end do
    write (*, '(a)') key // achar(9) // line
    flush (6)
  end subroutine

  ! A line of numbers, written as it goes: a field's 255,555 values would
  ! be slow to gather into one string first.
  subroutine say_numbers(key, values)
    character(len=*), intent(in) :: key
    real(c_double), intent(in) :: values(:)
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

  ! A C string in a Fortran buffer, to its NUL or its last non-blank.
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

  ! The path of the object REF points to in FILE, or ? where HDF5 has none.
  function path_of(file, ref) result(name)
    integer(hid_t), intent(in) :: file
    type(hobj_ref_t_f), intent(in) :: ref
    character(len=:), allocatable :: name
    character(len=512) :: buffer
    integer(size_t) :: length
    integer :: err
    buffer = ''
    call h5rget_name_f(file, ref, buffer, err, length)
    if (err /= 0) then
      name = '?'
    else
      name = buffer(1:length)
    end if
  end function

  ! Variable-length C strings, as the harness reads labels: each within
  ! <>, a null pointer (an unlabelled dimension) as <>.
  function labelled(texts) result(text)
    type(c_ptr), intent(in) :: texts(:)
    character(len=:), allocatable :: text
    character(kind=c_char), pointer :: chars(:)
    integer :: i, k
    interface
      function strlen(s) bind(c, name='strlen')
        import :: c_ptr, c_size_t
        type(c_ptr), value :: s
        integer(c_size_t) :: strlen
      end function
    end interface
    text = ''
    do i = 1, size(texts)
      text = text // '<'
      if (c_associated(texts(i))) then
        call c_f_pointer(texts(i), chars, [int(strlen(texts(i)))])
        do k = 1, size(chars)
          text = text // chars(k)
        end do
      end if
      text = text // '>'
    end do
  end function
end module
