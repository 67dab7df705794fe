#include "fatal_signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "guard_state.hpp"
#include "storage_call.hpp"

namespace tavro::guard {
namespace {

// The signals whose default action does not end the process, by the names
// that every Linux kind has; every other signal number that the C library
// lets a program handle ends it by default, and so is handled here. Which
// those are differs between kinds (SIGSTKFLT on x86 and ARM, SIGEMT on
// MIPS, 64 or 128 signals), so they are counted, not named. SIGPIPE and
// SIGXFSZ are ignored instead: a closed diagnostics stream must not end a
// run whose product is the file, and a file-size limit is a failed write,
// reported.
constexpr int kNotEndingSignals[] = {SIGKILL, SIGSTOP, SIGCHLD,  SIGCONT, SIGTSTP, SIGTTIN,
                                     SIGTTOU, SIGURG,  SIGWINCH, SIGPIPE, SIGXFSZ};

bool ends_the_process(int sig) {
  for (int other : kNotEndingSignals)
    if (other == sig) return false;
  return true;
}

struct CrashSignal {
  int number;
  const char *name;
};
constexpr CrashSignal kCrashSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"}};

// An overflowing stack leaves no room for a handler on it.
alignas(16) char g_signal_stack[64 * 1024];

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

void put_step_line(const char *how) noexcept {
  put(kProgram);
  put(": cannot ");
  put(g_call_verb);
  put(" ");
  put(g_call_name);
  put(": ");
  put(how);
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
  // it is blocked here and lands as soon as the handler returns. Both
  // calls fail only for an invalid signal number, which `sig` is not.
  (void)signal(sig, SIG_DFL);
  (void)raise(sig);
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
  // A number the C library keeps for its own threads (glibc's 32 and 33),
  // or one that qemu-user cannot give a foreign program, is refused here,
  // and so can never reach the run.
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (old.sa_handler == SIG_IGN) return;  // nohup and friends keep their say
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigfillset(&action.sa_mask);
  if (sigaction(sig, &action, nullptr) != 0) fail_errno("handle signal " + std::to_string(sig));
}

// A library that opens a file as fd 2 would otherwise get its reports
// written into that file.
void open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
}

}  // namespace

void register_exit_handler_ahead() noexcept {
  if (g_exit_handler_ahead) return;
  g_exit_handler_ahead = true;
  on_exit(on_exit_call, nullptr);
}

}  // namespace tavro::guard

namespace tavro {

void install_run_guard() {
  using namespace guard;
  open_standard_descriptors();
  // A closed pipe or the file size limit comes back as a failed write to
  // report. signal() fails only for an invalid signal number.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  const stack_t stack{g_signal_stack, 0, sizeof g_signal_stack};
  sigaltstack(&stack, nullptr);
  for (int sig = 1; sig <= SIGRTMAX; ++sig)
    if (ends_the_process(sig)) install_signal_handler(sig);
  on_exit(on_exit_call, nullptr);
  open_report_pipe();
}

}  // namespace tavro
