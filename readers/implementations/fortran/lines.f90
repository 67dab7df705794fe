! The lines the harness reads from the Fortran programs, "key<TAB>value",
! each on a line of its own and flushed, so that a process that dies
! leaves what it said; the plan they are told on standard input, in its
! line form, one entry a line; and the items not to ask, the plan's skips
! and those the command line names ("--skip ITEM"), since asking them
! ended the process before. Built with HDF5's h5fc, as both programs are.
module lines
  use, intrinsic :: iso_c_binding
  use hdf5
  implicit none
  private
  public :: take_skips, read_plan, word, asks, say, say_numbers, c_text, labelled, path_of, parent, base_name, &
            compiled_by, entry_t, plan
  character(len=256) :: skips(64)
  integer :: nskips = 0

  ! One entry of the plan: a dataset (the item, its path and its sample,
  ! slowest dimension first), the values of one (its path and how they
  ! are written), or an attribute (its object, its name, how written).
  type entry_t
    character(len=16) :: kind = ''
    character(len=:), allocatable :: item, path, name, form
    integer :: rank = 0
    integer(c_int64_t) :: start(8) = 0, stride(8) = 1, count(8) = 0
  end type
  type(entry_t), allocatable :: plan(:)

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

  ! The Nth tab-parted word of LINE, or '' past its last.
  function word(line, n) result(w)
    character(len=*), intent(in) :: line
    integer, intent(in) :: n
    character(len=:), allocatable :: w
    integer :: i, from, tab
    from = 1
    do i = 1, n - 1
      tab = index(line(from:), achar(9))
      if (tab == 0) then
        w = ''
        return
      end if
      from = from + tab
    end do
    tab = index(line(from:), achar(9))
    if (tab == 0) then
      w = trim(line(from:))
    else
      w = line(from:from + tab - 2)
    end if
  end function

  ! The plan, from standard input: its skips join the command line's, and
  ! each item is an entry, in the order to ask.
  subroutine read_plan()
    character(len=16384) :: line
    type(entry_t) :: one
    type(entry_t), allocatable :: more(:)
    integer(c_int64_t) :: numbers(24)
    character(len=:), allocatable :: sample
    integer :: ios, i, n
    allocate (plan(0))
    do
      read (*, '(a)', iostat=ios) line
      if (ios /= 0) exit
      one = entry_t()
      one%kind = word(line, 1)
      one%item = word(line, 2)
      select case (trim(one%kind))
      case ('skip')
        if (nskips < size(skips)) then
          nskips = nskips + 1
          skips(nskips) = one%item
        end if
        cycle
      case ('dataset')
        one%path = word(line, 3)
        one%name = ''
        one%form = 'numbers'
        one%rank = count_words(word(line, 4))
        n = 3 * one%rank
        sample = word(line, 5)
        read (sample, *) numbers(1:n)
        do i = 1, one%rank
          one%start(i) = numbers(3 * i - 2)
          one%stride(i) = numbers(3 * i - 1)
          one%count(i) = numbers(3 * i)
        end do
      case ('value')
        one%path = word(line, 3)
        one%name = ''
        one%form = word(line, 4)
      case ('attribute')
        one%path = word(line, 3)
        one%name = word(line, 4)
        one%form = word(line, 5)
      case default
        cycle
      end select
      more = [plan, one]
      call move_alloc(more, plan)
    end do
  end subroutine

  integer function count_words(text)
    character(len=*), intent(in) :: text
    integer :: i
    count_words = 0
    do i = 1, len(text)
      if (text(i:i) /= ' ' .and. (i == 1 .or. text(max(i - 1, 1):max(i - 1, 1)) == ' ')) &
        count_words = count_words + 1
    end do
  end function

  ! The group a path is in, and its last name.
  function parent(path) result(up)
    character(len=*), intent(in) :: path
    character(len=:), allocatable :: up
    up = path(1:max(index(path, '/', back=.true.) - 1, 0))
  end function

  function base_name(path) result(name)
    character(len=*), intent(in) :: path
    character(len=:), allocatable :: name
    name = path(index(path, '/', back=.true.) + 1:)
  end function

  ! The compiler's version, as gfortran -dumpfullversion gives it: its
  ! users name the program's version so.
  function compiled_by() result(version)
    use, intrinsic :: iso_fortran_env, only: compiler_version
    character(len=:), allocatable :: version
    character(len=:), allocatable :: said
    said = trim(compiler_version())
    version = 'gfortran ' // said(index(said, ' ', back=.true.) + 1:)
  end function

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
