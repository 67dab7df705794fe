// Helpers shared by the tests: a scratch directory, running the real writer
// as a child process, and looking at what it left behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavro_test {

inline constexpr const char *kOutput = "TAVRO.test.he5";
// The unprivileged user that runs drop to when the tests run as root.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// A fresh directory, removed with everything in it at the end: under
// TMPDIR when set, which must then be a directory the tests can write in,
// or else in /dev/shm or /tmp.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::string &base);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunOptions {
  std::vector<std::string> args;
  std::optional<rlim_t> file_size_limit;      // bytes, RLIMIT_FSIZE
  std::optional<rlim_t> address_space_limit;  // bytes, RLIMIT_AS
  std::optional<rlim_t> open_files_limit;     // descriptors, RLIMIT_NOFILE
  bool ignore_sigxfsz = false;
  std::vector<int> ignored_signals;  // ignored at start, as nohup does
  bool stderr_unread = false;        // standard error is a pipe nobody reads
  bool unprivileged = false;         // drop to nobody when running as root
  bool remove_directory = false;     // the run starts in a directory since removed
  mode_t umask = 022;
  std::vector<std::string> env;  // extra NAME=value entries
  // Shims loaded ahead of the libraries, by their paths in the build; the
  // run takes copies that the loader can name (see preload below).
  std::vector<std::string> preload;
};

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string stderr_text;
  // Our own lines on stderr: "TAVRO_test: cannot ..." or "TAVRO_test:
  // TAVRO.test.he5 is complete ...".
  std::vector<std::string> own_lines;
  bool stopped = false;  // ran past its time and was sent SIGTERM
};

// Starts the writer in `dir`; wait() collects it.
class Child {
 public:
  Child(const std::string &dir, const RunOptions &options);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const { return pid_; }
  // Collects the run; one still going after `limit` is sent SIGTERM.
  RunResult wait(std::chrono::milliseconds limit = std::chrono::hours(1));
  // Collects the run; one that sleeps for `idle` without using any CPU
  // time is hung (the writer has one thread, so nothing else can wake it)
  // and is sent SIGTERM. A run that is merely slow, waiting for a CPU on a
  // busy machine, is runnable and is left to finish.
  RunResult wait_unless_hung(std::chrono::milliseconds idle = std::chrono::seconds(3));

 private:
  template <class Stop>
  RunResult collect(Stop should_stop);
  pid_t pid_ = -1;
  int err_fd_ = -1;
};

RunResult run_writer(const std::string &dir, const RunOptions &options = {});

// The file that the file checks read: one the writer writes in `dir` now,
// or, with TAVRO_CHECK_FILE=path, a copy of one written elsewhere (on
// another kind of machine, say), as a successful run would have left it.
RunResult write_or_take_file(const std::string &dir);

// Whether the file under test stores its numbers big-endian: the writing
// machine's own order, this one's unless TAVRO_CHECK_BYTE_ORDER=big or
// little says otherwise for a file from elsewhere.
bool file_is_big_endian();

// "LD_PRELOAD=" and a copy of the shim at a path the dynamic loader can
// take: it splits LD_PRELOAD at spaces and colons, which a checkout's path
// may have. The copy is readable by anyone.
std::string preload(const std::string &shim);

// Runs a shell command quietly; true when it exits 0.
bool run_quietly(const std::string &command);

// A word for the shell that stands for `text` alone, spaces and all.
std::string shell_quote(const std::string &text);

// What a shell command prints on standard output; throws when it fails.
std::string command_output(const std::string &command);

std::set<std::string> list_dir(const std::string &dir);
std::string read_bytes(const std::string &path);
// Whether `actual` is exactly `expected`; a mismatch is told by sizes and
// first bytes, not by printing a 100 MB file.
::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected);
void write_bytes(const std::string &path, const std::string &bytes);

// The CPUs this process may run on (what nproc reports), not the machine's.
unsigned usable_cpus();

// True when this test binary was built with AddressSanitizer, whose shadow
// memory makes an address-space limit meaningless.
bool built_with_asan();

}  // namespace tavro_test
