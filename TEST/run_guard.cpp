#include "run_guard.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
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

// The real standard error, and a pipe that stands in for it during a
// storage call. Its write end never blocks, so the pipe's capacity bounds
// what a chatty library can leave held; what it prints past that is lost.
int g_stderr_fd = STDERR_FILENO;
int g_report_read = -1;
int g_report_write = -1;
int g_report_capacity = 0;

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

// Async-signal-safe output to the real standard error.
void put(const char *text, std::size_t length) noexcept {
  while (length > 0) {
    const ssize_t n = write(g_stderr_fd, text, length);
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
  dup2(g_stderr_fd, STDERR_FILENO);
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
  if (g_staged_armed) unlink(g_staged_path);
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

void open_report_pipe() {
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Without the pipe the reports simply pass through.
    close(saved);
    return;
  }
  g_stderr_fd = saved;
  g_report_read = ends[0];
  g_report_write = ends[1];
  g_report_capacity = fcntl(ends[1], F_GETPIPE_SZ);
}

}  // namespace

void install_run_guard() {
  open_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const stack_t stack{g_signal_stack, 0, sizeof g_signal_stack};
  sigaltstack(&stack, nullptr);
  for (int sig : kFatalSignals) install_signal_handler(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_signal_handler(sig);
  open_report_pipe();
  on_exit(on_exit_call, nullptr);
}

StorageCall::StorageCall(const char *verb, const char *name) noexcept : active_(true) {
  g_call_verb = verb;
  g_call_name = name;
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
  g_in_call = 0;
  end_capture(true);
  active_ = false;
  fail(std::string(g_call_verb) + " " + g_call_name);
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
  errno = saved;
  if (fd_ < 0) fail_errno(std::string("create a temporary file beside ") + final_name);
}

StagedFile::~StagedFile() {
  // Removed before disarming, so that a signal in between cannot leave it.
  remove_staged();
  close(fd_);
}

const char *StagedFile::path() const noexcept { return g_staged_path; }

void StagedFile::commit() {
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, 0666 & ~mask) != 0) fail_errno(std::string("set the mode of ") + path());
  // rename() replaces a symbolic link at the final name rather than
  // writing through it.
  if (rename(path(), final_name_) != 0) fail_errno(std::string("rename ") + path() + " to " + final_name_);
  g_staged_armed = 0;
}

void report_failure(const char *message) noexcept {
  put(kProgram);
  put(": ");
  put(message);
  put("\n");
}

}  // namespace tavro
