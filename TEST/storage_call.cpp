#include "storage_call.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <hdf5.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "guard_state.hpp"

namespace tavro {

void fail(const std::string &what) { throw Failure("cannot " + what); }

void fail_errno(const std::string &what) {
  const int saved = errno;
  fail(what + ": " + std::strerror(saved));
}

namespace guard {

volatile std::sig_atomic_t g_in_call = 0;
const char *volatile g_call_verb = "";
const char *volatile g_call_name = "";

namespace {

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

bool is_saved_stderr(int fd) noexcept {
  struct stat info {};
  return fstat(fd, &info) == 0 && info.st_dev == g_stderr_dev && info.st_ino == g_stderr_ino;
}

// The saved standard error, unless a library has closed it (or something
// else now has its number); then descriptor 2.
int output_fd() noexcept { return is_saved_stderr(g_stderr_fd) ? g_stderr_fd : STDERR_FILENO; }

}  // namespace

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

namespace {

void begin_capture() noexcept {
  if (g_report_read < 0) return;
  dup2(g_report_write, STDERR_FILENO);
}

}  // namespace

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

namespace {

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
}  // namespace guard
}  // namespace tavro

// The swath library turns the storage library's automatic error reports
// off, prints the error stack itself, and then makes the calls that clear
// it, so by the time it returns the records with the system error are
// gone. This stands in front of that print and reads them first.
#ifndef H5_NO_DEPRECATED_SYMBOLS
extern "C" herr_t H5Eprint1(FILE *stream) {
  using Print = herr_t (*)(FILE *);
  static const auto real = reinterpret_cast<Print>(dlsym(RTLD_NEXT, "H5Eprint1"));
  tavro::guard::note_system_errors();
  return real != nullptr ? real(stream) : H5Eprint2(H5E_DEFAULT, stream);
}
#endif

namespace tavro {

using namespace guard;

void start_storage_library() {
  storage_call("start", "the storage library", H5open);
  storage_call("start", "the storage library", H5Eget_auto2, H5E_DEFAULT, &g_library_report, &g_library_report_data);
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
  register_exit_handler_ahead();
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
