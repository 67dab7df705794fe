#include "run_guard.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <hdf5.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {

void fail(const std::string &what) { throw Failure("cannot " + what); }

void fail_errno(const std::string &what) {
  const int saved = errno;
  fail(what + ": " + std::strerror(saved));
}

namespace {

// Everything the signal and exit handlers read lives here, fixed in size.
char g_staged_path[64];
volatile std::sig_atomic_t g_staged_armed = 0;

// Set when the staged file could not be removed: the final line names it.
volatile std::sig_atomic_t g_cleanup_errno = 0;

// The real standard error, and a pipe that stands in for it during a
// storage call. Its write end never blocks, so the pipe's capacity bounds
// what a chatty library can leave held; what it prints past that is lost.
int g_stderr_fd = STDERR_FILENO;
dev_t g_stderr_dev = 0;
ino_t g_stderr_ino = 0;
int g_report_read = -1;
int g_report_write = -1;
int g_report_capacity = 0;

// The first operating-system error that the storage library recorded
// during the current call, 0 if none.
volatile std::sig_atomic_t g_call_errno = 0;
// Set when a record of the current call says memory ran out, which the
// libraries record without a system error.
volatile std::sig_atomic_t g_call_out_of_memory = 0;

volatile std::sig_atomic_t g_in_call = 0;
const char *volatile g_call_verb = "";
const char *volatile g_call_name = "";

// Signals whose default action ends the process. SIGPIPE and SIGXFSZ are
// ignored instead: a closed diagnostics stream must not end a run whose
// product is the file, and a file-size limit is a failed write, reported.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                 SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                 SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

struct CrashSignal {
  int number;
  const char *name;
};
constexpr CrashSignal kCrashSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"}};

// An overflowing stack leaves no room for a handler on it.
alignas(16) char g_signal_stack[64 * 1024];

bool is_saved_stderr(int fd) noexcept {
  struct stat info {};
  return fstat(fd, &info) == 0 && info.st_dev == g_stderr_dev && info.st_ino == g_stderr_ino;
}

// The saved standard error, unless a library has closed it (or something
// else now has its number); then descriptor 2.
int output_fd() noexcept { return is_saved_stderr(g_stderr_fd) ? g_stderr_fd : STDERR_FILENO; }

// Async-signal-safe output to the real standard error.
void put(const char *text, std::size_t length) noexcept {
  const int fd = output_fd();
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

void put(const char *text) noexcept { put(text, std::strlen(text)); }

void put_number(int value) noexcept {
  char digits[16];
  char *end = digits + sizeof digits;
  char *p = end;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  put(p, static_cast<std::size_t>(end - p));
}

// Ends the hold on standard error and passes on, or drops, what was held.
// Async-signal-safe, so that a handler can use it too.
void end_capture(bool show) noexcept {
  if (g_report_read < 0) return;
  if (is_saved_stderr(g_stderr_fd)) dup2(g_stderr_fd, STDERR_FILENO);
  int held = 0;
  ioctl(g_report_read, FIONREAD, &held);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(g_report_read, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (show) put(buffer, static_cast<std::size_t>(n));
  }
  // A pipe that had no room for one more line has lost the rest.
  if (show && held > g_report_capacity - PIPE_BUF) put("(the storage library's report is cut short here)\n");
}

void begin_capture() noexcept {
  if (g_report_read < 0) return;
  dup2(g_report_write, STDERR_FILENO);
}

void put_step_line(const char *how) noexcept {
  put(kProgram);
  put(": cannot ");
  put(g_call_verb);
  put(" ");
  put(g_call_name);
  put(": ");
  put(how);
}

void remove_staged() noexcept {
  if (g_staged_armed && unlink(g_staged_path) != 0 && errno != ENOENT) g_cleanup_errno = errno;
  g_staged_armed = 0;
}

const char *crash_name(int sig) noexcept {
  for (const CrashSignal &crash : kCrashSignals)
    if (crash.number == sig) return crash.name;
  return nullptr;
}

extern "C" void on_fatal_signal(int sig, siginfo_t *info, void *) {
  const int saved_errno = errno;
  // A fault the kernel raised, or an abort() of the process's own, is a
  // crash; the same signal sent by someone else is an ordinary stop.
  const bool own = info->si_code > 0 || info->si_pid == getpid();
  const char *crash = crash_name(sig);
  if (g_in_call && own && crash != nullptr) {
    end_capture(true);
    put_step_line("the storage library crashed (");
    put(crash);
    put(")\n");
  }
  remove_staged();
  // Die of the same signal, with its own default action and core dump:
  // it is blocked here and lands as soon as the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

// A library that calls exit() inside a storage call ends the run there.
extern "C" void on_exit_call(int status, void *) {
  if (g_in_call) {
    end_capture(true);
    put_step_line("the storage library ended the run with status ");
    put_number(status & 0xff);
    put("\n");
  }
  if (g_in_call || g_staged_armed) {
    remove_staged();
    // Skip the libraries' own exit-time teardown, which is not safe after
    // they gave up, and never let an unfinished run report success.
    _exit(status != 0 ? status : 1);
  }
}

// Once the first storage call has started the library, a second
// registration runs ahead of the library's own exit-time teardown.
bool g_exit_handler_ahead = false;

void install_signal_handler(int sig) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;  // nohup and friends keep their say
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigfillset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// A library that opens a file as fd 2 would otherwise get its reports
// written into that file.
void open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
}

// Our descriptors live above the small numbers that a library may take
// over: HDF5_DEBUG="3 all" makes HDF5 write to descriptor 3 and later close
// it. Under a descriptor limit too low for that, the number stays as it is.
constexpr int kHighDescriptors = 256;

int move_high(int fd) noexcept {
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, kHighDescriptors);
  if (high < 0) return fd;
  close(fd);
  return high;
}

void open_report_pipe() {
  int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, kHighDescriptors);
  if (saved < 0) saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (saved < 0) fail_errno("hold back the storage library's reports");
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    close(saved);
    errno = error;
    fail_errno("hold back the storage library's reports");
  }
  struct stat info {};
  fstat(saved, &info);
  g_stderr_dev = info.st_dev;
  g_stderr_ino = info.st_ino;
  g_stderr_fd = saved;
  g_report_read = move_high(ends[0]);
  g_report_write = move_high(ends[1]);
  g_report_capacity = fcntl(g_report_write, F_GETPIPE_SZ);
}

// The operating-system error in one of the library's error records: its
// system-call failures say "errno = N" in their description.
herr_t note_system_error(unsigned, const H5E_error2_t *record, void *) {
  if (record->min_num == H5E_NOSPACE ||
      (record->desc != nullptr && std::strstr(record->desc, "memory allocation failed") != nullptr))
    g_call_out_of_memory = 1;
  if (g_call_errno != 0 || record->desc == nullptr) return 0;
  const char *at = std::strstr(record->desc, "errno = ");
  if (at != nullptr) {
    const long value = std::strtol(at + std::strlen("errno = "), nullptr, 10);
    if (value > 0 && value < 4096) g_call_errno = static_cast<int>(value);
  }
  return 0;
}

void note_system_errors() noexcept { H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, note_system_error, nullptr); }

// The storage library's automatic report, read before it is printed.
H5E_auto2_t g_library_report = nullptr;
void *g_library_report_data = nullptr;

herr_t note_then_report(hid_t stack, void *) {
  H5Ewalk2(stack, H5E_WALK_UPWARD, note_system_error, nullptr);
  return g_library_report != nullptr ? g_library_report(stack, g_library_report_data) : 0;
}

}  // namespace
}  // namespace tavro

// The swath library turns the storage library's automatic error reports
// off, prints the error stack itself, and then makes the calls that clear
// it, so by the time it returns the records with the system error are
// gone. This stands in front of that print and reads them first.
#ifndef H5_NO_DEPRECATED_SYMBOLS
extern "C" herr_t H5Eprint1(FILE *stream) {
  using Print = herr_t (*)(FILE *);
  static const auto real = reinterpret_cast<Print>(dlsym(RTLD_NEXT, "H5Eprint1"));
  tavro::note_system_errors();
  return real != nullptr ? real(stream) : H5Eprint2(H5E_DEFAULT, stream);
}
#endif

namespace tavro {
namespace {

void install_run_guard_handlers() {
  open_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const stack_t stack{g_signal_stack, 0, sizeof g_signal_stack};
  sigaltstack(&stack, nullptr);
  for (int sig : kFatalSignals) install_signal_handler(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_signal_handler(sig);
  on_exit(on_exit_call, nullptr);
}

}  // namespace

void install_run_guard() {
  install_run_guard_handlers();
  open_report_pipe();
}

void start_storage_library() {
  storage_call("start", "the storage library", H5open);
  storage_call("start", "the storage library", H5Eget_auto2, H5E_DEFAULT, &g_library_report,
               &g_library_report_data);
  storage_call("start", "the storage library", H5Eset_auto2, H5E_DEFAULT, note_then_report, nullptr);
}

StorageCall::StorageCall(const char *verb, const char *name) noexcept : active_(true) {
  g_call_verb = verb;
  g_call_name = name;
  g_call_errno = 0;
  g_call_out_of_memory = 0;
  begin_capture();
  g_in_call = 1;
}

StorageCall::~StorageCall() {
  if (!active_) return;
  g_in_call = 0;
  end_capture(false);
  if (!g_exit_handler_ahead) {
    g_exit_handler_ahead = true;
    on_exit(on_exit_call, nullptr);
  }
}

void StorageCall::failed() {
  // A failed call of the storage library's own still has its records.
  note_system_errors();
  g_in_call = 0;
  end_capture(true);
  active_ = false;
  std::string what = std::string(g_call_verb) + " " + g_call_name;
  if (g_call_errno != 0)
    what += std::string(": ") + std::strerror(g_call_errno);
  else if (g_call_out_of_memory)
    what += ": out of memory";
  fail(what);
}

StagedFile::StagedFile(const char *final_name) : final_name_(final_name) {
  // No signal between creating the file and arming its removal.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  std::snprintf(g_staged_path, sizeof g_staged_path, "%s.tmp.XXXXXX", final_name);
  fd_ = mkstemp(g_staged_path);
  const int saved = errno;
  if (fd_ >= 0) g_staged_armed = 1;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd_ < 0) {
    struct stat here {};
    if (saved == ENOENT && stat(".", &here) == 0 && here.st_nlink == 0)
      fail(std::string("create a temporary file beside ") + final_name + ": the current directory no longer exists");
    errno = saved;
    fail_errno(std::string("create a temporary file beside ") + final_name);
  }
  fd_ = move_high(fd_);
  // The rename would refuse a directory at the final name, but only once
  // the whole file had been written.
  struct stat existing {};
  if (lstat(final_name, &existing) == 0 && S_ISDIR(existing.st_mode)) {
    // Not constructed, so no destructor: clean up here.
    remove_staged();
    close(fd_);
    errno = EISDIR;
    fail_errno(std::string("rename ") + path() + " to " + final_name_);
  }
}

StagedFile::~StagedFile() {
  // Removed before disarming, so that a signal in between cannot leave it.
  remove_staged();
  close(fd_);
}

const char *StagedFile::path() const noexcept { return g_staged_path; }

namespace {

// A file system that decides modes and groups itself (some FUSE and CIFS
// mounts) refuses to change them; the file is no worse for it.
bool refused_by_file_system(int error) { return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace

void StagedFile::commit() {
  // What the user set on the file being replaced stays: its permission
  // bits and, where we may set it, its group, as rewriting it in place
  // would have kept them. A symbolic link there is replaced, not followed.
  struct stat previous {};
  mode_t mode;
  if (lstat(final_name_, &previous) == 0 && S_ISREG(previous.st_mode)) {
    mode = previous.st_mode & 0777;
    // EINVAL: a group that this user namespace cannot name.
    if (fchown(fd_, static_cast<uid_t>(-1), previous.st_gid) != 0 && !refused_by_file_system(errno) &&
        errno != EINVAL)
      fail_errno(std::string("set the group of ") + path());
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd_, mode) != 0 && !refused_by_file_system(errno)) fail_errno(std::string("set the mode of ") + path());

  // On disk before it takes the final name: a power cut after the rename
  // must find the new bytes, not an empty file where the old one stood.
  if (fsync(fd_) != 0) fail_errno(std::string("write ") + path() + " to disk");
  // rename() replaces a symbolic link at the final name rather than
  // writing through it.
  if (rename(path(), final_name_) != 0) fail_errno(std::string("rename ") + path() + " to " + final_name_);
  g_staged_armed = 0;

  // The rename itself on disk. A directory we may write but not read
  // cannot be opened to sync it; syncing its whole file system, through
  // the file, commits the rename too. Some file systems cannot sync a
  // directory at all, and there is nothing more to do on them.
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int synced = directory >= 0 ? fsync(directory) : syncfs(fd_);
  const int error = errno;
  if (directory >= 0) close(directory);
  if (synced != 0 && error != EINVAL && error != ENOTSUP && error != EOPNOTSUPP)
    throw Failure(std::string(final_name_) +
                      " is complete and in place, but its name may not survive a power cut: cannot sync " +
                      (directory >= 0 ? "the current directory" : "its file system") + ": " + std::strerror(error),
                  kNameNotDurable);
}

void report_failure(const char *message) noexcept {
  put(kProgram);
  put(": ");
  put(message);
  if (g_cleanup_errno != 0) {
    put("; ");
    put(g_staged_path);
    put(" could not be removed: ");
    put(std::strerror(g_cleanup_errno));
  }
  put("\n");
}

}  // namespace tavro
