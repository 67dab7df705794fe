#include "support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace tavro_test {

namespace {

// Whether /dev/shm has room for what the suite keeps there at once: a
// sweep's worker holds a previous file, a new one of 105 MB and its staged
// copy, one worker per CPU. A container's /dev/shm is often 64 MB.
bool shm_has_room() {
  struct statvfs info {};
  if (statvfs("/dev/shm", &info) != 0) return false;
  constexpr unsigned long long kPerWorker = 256ull << 20;
  const unsigned long long free_bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  return free_bytes >= kPerWorker * (usable_cpus() + 1);
}

// TMPDIR when set; otherwise memory-backed /dev/shm where there is one with
// room, so that the suite's hundreds of 104 MB files, each synced by the
// writer, measure the program rather than the disk. A TMPDIR that cannot be
// written in is said so, rather than quietly written around.
std::string scratch_base() {
  const char *base = std::getenv("TMPDIR");
  if (base != nullptr && *base != '\0') {
    if (access(base, W_OK | X_OK) != 0)
      throw std::runtime_error(std::string("TMPDIR=") + base +
                               " is not a directory the tests can write in: " + std::strerror(errno));
    return base;
  }
  if (access("/dev/shm", W_OK | X_OK) == 0 && shm_has_room()) return "/dev/shm";
  return "/tmp";
}

// Whether the dynamic loader takes `path` in LD_PRELOAD as it is: it splits
// the list at spaces and colons and expands $ORIGIN-style tokens.
bool preloadable(const std::string &path) {
  return std::all_of(path.begin(), path.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("/._+-", c) != nullptr;
  });
}

// Whether the unprivileged user can reach `path`: every folder on the way
// must let others through.
bool reachable_by_anyone(const std::string &path) {
  for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) break;
  }
  return true;
}

// Where copies of the writer and the shims go: the scratch base when the
// loader and the unprivileged user can both use it, else the first system
// scratch folder that they can.
std::string anyone_base() {
  const std::string base = scratch_base();
  if (preloadable(base) && reachable_by_anyone(base)) return base;
  for (const char *fallback : {"/dev/shm", "/tmp"})
    if (access(fallback, W_OK | X_OK) == 0 && reachable_by_anyone(fallback)) return fallback;
  throw std::runtime_error("no folder for the preloaded shims: " + base +
                           " has characters that LD_PRELOAD cannot take, and neither /dev/shm nor /tmp is writable");
}

}  // namespace

TempDir::TempDir() : TempDir(scratch_base()) {}

TempDir::TempDir(const std::string &base) {
  std::string pattern = base + "/tavro-test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a scratch folder in " + base + ": " + std::strerror(errno));
  // Readable by the unprivileged user the permission tests drop to.
  chmod(pattern.c_str(), 0755);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(path_, ignored))
    if (entry.is_directory(ignored)) chmod(entry.path().c_str(), 0755);
  chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// A copy of a file where anyone can read and run it: the unprivileged user
// may not reach the build tree (a checkout under /root, say), and the
// dynamic loader splits LD_PRELOAD at the spaces a checkout's path may have.
std::string copy_for_anyone(const std::string &path) {
  static const TempDir dir(anyone_base());
  const std::string copy = dir / std::filesystem::path(path).filename().string();
  std::error_code failed;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::skip_existing, failed);
  if (failed) throw std::runtime_error("cannot copy " + path + ": " + failed.message());
  chmod(copy.c_str(), 0755);
  return copy;
}

const std::string &writer_for_anyone() {
  static const std::string path = copy_for_anyone(TAVRO_WRITER_PATH);
  return path;
}

}  // namespace

RunResult write_or_take_file(const std::string &dir) {
  const char *given = std::getenv("TAVRO_CHECK_FILE");
  if (given == nullptr || *given == '\0') return run_writer(dir);
  std::filesystem::copy_file(given, dir + "/" + kOutput, std::filesystem::copy_options::overwrite_existing);
  RunResult taken;
  taken.exit_code = 0;
  return taken;
}

bool file_is_big_endian() {
  const char *order = std::getenv("TAVRO_CHECK_BYTE_ORDER");
  if (order != nullptr && std::string(order) == "big") return true;
  if (order != nullptr && std::string(order) == "little") return false;
  return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
}

std::string preload(const std::string &shim) { return "LD_PRELOAD=" + copy_for_anyone(shim); }

namespace {

// What a child that could not become the writer says before it exits, so
// that the test fails with the reason rather than with a bare status.
constexpr char kCannotStart[] = "tavro_tests: the writer's child could not ";

// Async-signal-safe: it runs between fork and exec.
[[noreturn]] void child_cannot(const char *what, const char *about = nullptr) {
  const auto say = [](const char *text) { return write(STDERR_FILENO, text, std::strlen(text)) >= 0; };
  if (say(kCannotStart) && say(what) && (about == nullptr || (say(" ") && say(about)))) say("\n");
  _exit(125);
}

}  // namespace

Child::Child(const std::string &dir, const RunOptions &options) {
  int pipe_fds[2];
  // Close-on-exec, so that no other child started meanwhile holds its ends.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.stderr_unread) {
    // Closed before the child exists, so its first write already finds no reader.
    close(pipe_fds[0]);
    pipe_fds[0] = -1;
  }

  const bool drop = options.unprivileged && geteuid() == 0;
  std::vector<std::string> argv_text{drop ? writer_for_anyone() : std::string(TAVRO_WRITER_PATH)};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char *> argv;
  for (auto &a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), options.env.begin(), options.env.end());
  for (const std::string &shim : options.preload) env_text.push_back(preload(shim));
  std::vector<char *> envp;
  for (auto &e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    dup2(pipe_fds[1], STDERR_FILENO);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    close(pipe_fds[1]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    // Only the three standard descriptors reach the writer.
    close_range(STDERR_FILENO + 1, ~0U, 0);
    if (chdir(dir.c_str()) != 0) child_cannot("enter", dir.c_str());
    if (options.remove_directory && rmdir(dir.c_str()) != 0) child_cannot("remove", dir.c_str());
    umask(options.umask);
    // Whatever the test runner inherited, the writer starts with every
    // signal at its default and none blocked, apart from what the case asks.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    if (options.ignore_sigxfsz) signal(SIGXFSZ, SIG_IGN);
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A core file would land in the directory under test.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) child_cannot("set the file size limit");
    }
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) child_cannot("set the address space limit");
    }
    if (options.open_files_limit) {
      const rlimit limit{*options.open_files_limit, *options.open_files_limit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) child_cannot("set the descriptor limit");
    }
    if (drop && (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0))
      child_cannot("become the unprivileged user");
    execve(argv[0], argv.data(), envp.data());
    child_cannot("run", argv[0]);
  }
  close(pipe_fds[1]);
  err_fd_ = pipe_fds[0];
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (err_fd_ >= 0) close(err_fd_);
}

namespace {

struct CpuSample {
  char state = '?';
  unsigned long long ticks = 0;  // user and system time
};

// From /proc/PID/stat: the state and the CPU time used so far.
CpuSample sample_cpu(pid_t pid) {
  CpuSample sample;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) return sample;
  std::istringstream fields(text.substr(paren + 1));
  std::string skip;
  fields >> sample.state;
  for (int field = 4; field <= 13; ++field) fields >> skip;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  sample.ticks = user + system;
  return sample;
}

}  // namespace

RunResult Child::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  return collect([deadline] { return std::chrono::steady_clock::now() >= deadline; });
}

RunResult Child::wait_unless_hung(std::chrono::milliseconds idle) {
  const pid_t pid = pid_;
  CpuSample last = sample_cpu(pid);
  auto still_since = std::chrono::steady_clock::now();
  return collect([=]() mutable {
    const CpuSample now = sample_cpu(pid);
    const auto time = std::chrono::steady_clock::now();
    if (now.state != 'S' || now.ticks != last.ticks) {
      last = now;
      still_since = time;
      return false;
    }
    return time - still_since >= idle;
  });
}

template <class Stop>
RunResult Child::collect(Stop should_stop) {
  RunResult result;
  char buffer[4096];
  while (err_fd_ >= 0) {
    pollfd ready{err_fd_, POLLIN, 0};
    if (poll(&ready, 1, 200) == 0) {
      if (!result.stopped && should_stop()) {
        result.stopped = true;
        kill(pid_, SIGTERM);
      }
      continue;
    }
    const ssize_t n = read(err_fd_, buffer, sizeof buffer);
    if (n > 0) {
      result.stderr_text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  if (err_fd_ >= 0) close(err_fd_);
  err_fd_ = -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);

  // A run that never became the writer, or became it without its shim,
  // says nothing about the writer: the test fails here with the reason.
  std::istringstream said(result.stderr_text);
  for (std::string line; std::getline(said, line);)
    if (line.starts_with(kCannotStart) || line.find("from LD_PRELOAD cannot be preloaded") != std::string::npos)
      ADD_FAILURE() << line;

  // Our lines by their form, not their prefix alone: glibc prints a failed
  // assertion inside a library as "TAVRO_test: file:line: ...: Assertion".
  std::istringstream lines(result.stderr_text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("TAVRO_test: cannot ") || line.starts_with("TAVRO_test: TAVRO.test.he5 is complete"))
      result.own_lines.push_back(line);
  return result;
}

RunResult run_writer(const std::string &dir, const RunOptions &options) {
  Child child(dir, options);
  return child.wait();
}

bool run_quietly(const std::string &command) {
  return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

std::string shell_quote(const std::string &text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string command_output(const std::string &command) {
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error(command + " failed with status " + std::to_string(status));
  return output;
}

std::set<std::string> list_dir(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

std::string read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  constexpr std::size_t kShown = 64;
  const auto shown = [](const std::string &bytes) {
    return ::testing::PrintToString(bytes.substr(0, kShown)) + (bytes.size() > kShown ? "..." : "");
  };
  return ::testing::AssertionFailure() << actual.size() << " bytes, " << shown(actual) << ", where " << expected.size()
                                       << " bytes were expected, " << shown(expected);
}

void write_bytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

bool built_with_asan() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

}  // namespace tavro_test
