// Real faults injected into real runs. Each must end with exit status 1, one
// line naming the failed step, and the previous file exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "hdf5_file.hpp"
#include "support.hpp"

namespace tavro_test {
namespace {

constexpr rlim_t kMiB = rlim_t{1} << 20;
const std::string kPrevious = "the previous run's file\n";
// Preloaded shims run uninstrumented, ahead of the sanitizer runtime.
const std::string kShimAsan = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";

// What a preloaded shim counted in a successful run, written to a file: the
// numbers it wrote, in order.
std::vector<long> counts_with(const std::string &shim, const std::string &variable, const std::string &dir) {
  TempDir scratch;
  const std::string count_file = scratch / "count";
  const RunResult counted = run_writer(dir, {.env = {shim, kShimAsan, variable + "=" + count_file}});
  EXPECT_EQ(counted.exit_code, 0) << counted.stderr_text;
  std::vector<long> numbers;
  std::ifstream in(count_file);
  for (long n; in >> n;) numbers.push_back(n);
  return numbers;
}

long count_with(const std::string &shim, const std::string &variable, const std::string &dir) {
  const std::vector<long> numbers = counts_with(shim, variable, dir);
  return numbers.empty() ? 0 : numbers.front();
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override { write_bytes(dir_ / kOutput, kPrevious); }

  // A failed run: status 1, exactly one line of our own and that one last,
  // nothing left over.
  void expect_clean_failure(const RunResult &run, const std::string &message_pattern) {
    EXPECT_EQ(run.signal, 0) << run.stderr_text;
    EXPECT_EQ(run.exit_code, 1) << run.stderr_text;
    expect_previous_file_intact();
    ASSERT_EQ(run.own_lines.size(), 1u) << run.stderr_text;
    EXPECT_TRUE(std::regex_match(run.own_lines[0], std::regex(message_pattern))) << run.own_lines[0];
    EXPECT_TRUE(run.stderr_text.ends_with(run.own_lines[0] + "\n")) << run.stderr_text;
  }

  // A crash inside a library, contained: our line names the step and the
  // signal, last, and nothing is left but the previous file.
  void expect_contained_crash(const RunResult &run) {
    EXPECT_NE(run.signal, 0) << run.stderr_text;
    EXPECT_EQ(run.exit_code, -1) << run.stderr_text;
    expect_previous_file_intact();
    ASSERT_EQ(run.own_lines.size(), 1u) << run.stderr_text;
    EXPECT_TRUE(std::regex_match(run.own_lines[0],
                                 std::regex("TAVRO_test: cannot .+: the storage library crashed \\(SIG\\w+\\)")))
        << run.own_lines[0];
    EXPECT_TRUE(run.stderr_text.ends_with(run.own_lines[0] + "\n")) << run.stderr_text;
  }

  void expect_previous_file_intact() {
    EXPECT_EQ(list_dir(dir_.path()), std::set<std::string>{kOutput});
    EXPECT_TRUE(same_bytes(read_bytes(dir_ / kOutput), kPrevious));
  }

  // A run that succeeded must have left the whole file, as a healthy run
  // leaves it: structure, labels, scales and values.
  void expect_complete_file() {
    EXPECT_EQ(list_dir(dir_.path()), std::set<std::string>{kOutput});
    EXPECT_EQ(first_missing(describe(dir_ / kOutput), healthy_description()), "")
        << "a success left less than the whole file";
  }

  TempDir dir_;
};

// A write of a field's data, or of the metadata at its end, meeting a
// file-size limit.
const std::string kDataWrite = "TAVRO_test: cannot write field (Time|AvkMatrix): File too large";
const std::string kLastMetadata =
    "TAVRO_test: cannot (detach from swath TAVRO|close file \\S+|close the storage library for \\S+): File too large";

struct SizeLimitCase {
  rlim_t bytes;
  bool ignore_sigxfsz;
  std::string message;
};

class FileSizeLimit : public Faults, public ::testing::WithParamInterface<SizeLimitCase> {};

// A file-size limit stands in for a full disk. Whether or not the caller
// ignores SIGXFSZ, the writer must fail, not die.
TEST_P(FileSizeLimit, FailsCleanly) {
  const SizeLimitCase &c = GetParam();
  const RunResult run = run_writer(dir_.path(), {.file_size_limit = c.bytes, .ignore_sigxfsz = c.ignore_sigxfsz});
  expect_clean_failure(run, c.message);
  // The failed call's report comes first and our line last; what the
  // successful calls before it printed is not shown.
  EXPECT_NE(run.stderr_text.find("HDF5-DIAG"), std::string::npos) << run.stderr_text;
  EXPECT_EQ(run.stderr_text.find("HE5_GDsetflddimlabel"), std::string::npos) << run.stderr_text;
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimit,
                         // Which write meets the limit depends on how much the library's chunk
                         // cache holds back (HDF5 2 holds more of Time), not on the writer.
                         ::testing::Values(SizeLimitCase{1 * kMiB, true, kDataWrite},
                                           SizeLimitCase{1 * kMiB, false, kDataWrite},
                                           SizeLimitCase{50 * kMiB, true, kDataWrite},
                                           SizeLimitCase{50 * kMiB, false, kDataWrite},
                                           // Room for the data but not for the last of the metadata.
                                           SizeLimitCase{104390000, true, kLastMetadata}),
                         [](const auto &param_info) {
                           return std::to_string(param_info.param.bytes) +
                                  (param_info.param.ignore_sigxfsz ? "_SigxfszIgnored" : "_SigxfszDefault");
                         });

class AddressSpaceLimit : public Faults, public ::testing::WithParamInterface<rlim_t> {};

// Too little memory for the buffers: fail before any file is touched.
TEST_P(AddressSpaceLimit, SaysMemoryRanOut) {
  if (built_with_asan()) GTEST_SKIP() << "AddressSanitizer's shadow memory needs no address-space limit";
  const RunResult run = run_writer(dir_.path(), {.address_space_limit = GetParam()});
  expect_clean_failure(run, "TAVRO_test: cannot allocate the test buffers: out of memory");
  EXPECT_EQ(run.stderr_text, run.own_lines[0] + "\n") << "no storage call may have been made";
}

// The buffers alone take 104 MiB of address space as they are mapped, so
// none of these limits leaves room for them, whatever the libraries map.
INSTANTIATE_TEST_SUITE_P(Limits, AddressSpaceLimit, ::testing::Values(48 * kMiB, 100 * kMiB, 104 * kMiB));

// Just around what a run needs, the storage library itself runs out part-way.
// Wherever that happens, the run either completes or fails cleanly, or the
// library crashes on its own failure path (HDF5 1.10's B-tree does, at one
// limit) and the crash is contained.
TEST_F(Faults, MemoryRunningOutAnywhereIsNeverASuccess) {
  if (built_with_asan()) GTEST_SKIP() << "AddressSanitizer's shadow memory needs no address-space limit";
  for (rlim_t limit = 128 * kMiB; limit <= 176 * kMiB; limit += 4 * kMiB) {
    SCOPED_TRACE("address-space limit " + std::to_string(limit / kMiB) + " MiB");
    write_bytes(dir_ / kOutput, kPrevious);
    const RunResult run = run_writer(dir_.path(), {.address_space_limit = limit});
    if (run.exit_code == 0) {
      expect_complete_file();
    } else if (run.signal != 0) {
      expect_contained_crash(run);
    } else {
      expect_clean_failure(run, "TAVRO_test: cannot .+");
    }
  }
}

// From some write on, the disk fails. Whatever stage that hits, including the
// last metadata writes when the file is closed, the run must not report success.
TEST_F(Faults, DiskFailingAtAnyStageIsNeverASuccess) {
  const std::string shim = preload(TAVRO_FAIL_DISK_PATH);
  const long total = count_with(shim, "TAVRO_COUNT_PWRITES", dir_.path());
  ASSERT_GT(total, 100) << "the shim saw no writes";

  for (const long from :
       {1L, 2L, total / 4, total / 2, total - 60, total - 49, total - 20, total - 2, total - 1, total}) {
    SCOPED_TRACE("writes fail from number " + std::to_string(from) + " of " + std::to_string(total));
    write_bytes(dir_ / kOutput, kPrevious);
    const RunResult run =
        run_writer(dir_.path(), {.env = {shim, kShimAsan, "TAVRO_FAIL_PWRITE_FROM=" + std::to_string(from)}});
#if H5_VERSION_GE(2, 0, 0)
    // HDF5 2, as Debian builds it, keeps its internal assertions, and some
    // fail on a write error (H5F__dest's check that its cache is clean)
    // where earlier releases return one.
    if (run.signal == SIGABRT) {
      expect_contained_crash(run);
      continue;
    }
#endif
    expect_clean_failure(run, "TAVRO_test: cannot .+");
  }
  write_bytes(dir_ / kOutput, kPrevious);
  const RunResult after_last =
      run_writer(dir_.path(), {.env = {shim, kShimAsan, "TAVRO_FAIL_PWRITE_FROM=" + std::to_string(total + 1)}});
  EXPECT_EQ(after_last.exit_code, 0) << after_last.stderr_text;
  expect_complete_file();
}

// Root writes anywhere, so the run drops to an unprivileged user.
TEST_F(Faults, DirectoryThatCannotBeWritten) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  const RunResult run = run_writer(dir_.path(), {.unprivileged = true});
  expect_clean_failure(run, "TAVRO_test: cannot create a temporary file beside TAVRO.test.he5: Permission denied");
}

// Starts a run and returns once its staged file exists.
void wait_until_staging(const TempDir &dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto &name : list_dir(dir.path()))
      if (name != kOutput) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  FAIL() << "the run never started writing";
}

// Whether `sig` at its default action ends a process on this machine, as
// a child that raises it shows; false too for a number that the C library
// keeps for itself (glibc's 32 and 33) or that no program may handle
// (SIGKILL), which the writer cannot handle either.
bool ends_a_process(int sig) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    if (sigaction(sig, &action, nullptr) != 0) _exit(2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    raise(sig);
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  if (WIFSTOPPED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// The signals that the writer must handle: every one whose default action
// ends a process here, but SIGPIPE and SIGXFSZ, which it ignores instead.
// Which those are is the machine's: 64 or 128 numbers, SIGSTKFLT on x86
// and ARM, SIGEMT on MIPS. Counted, not named; the real-time ones all end
// a process, by their definition.
const std::vector<int> &terminating_signals() {
  static const std::vector<int> found = [] {
    std::vector<int> signals;
    for (int sig = 1; sig < SIGRTMIN; ++sig)
      if (sig != SIGPIPE && sig != SIGXFSZ && ends_a_process(sig)) signals.push_back(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
    return signals;
  }();
  return found;
}

std::string signal_name(int sig) {
  if (sig >= SIGRTMIN) return "RT" + std::to_string(sig);
  const char *abbrev = sigabbrev_np(sig);
  return abbrev != nullptr ? abbrev : std::to_string(sig);
}

// A signal set as /proc/PID/status shows one ("SigCgt:\t0000000180014a07"):
// bit N-1 for signal N.
std::set<int> signal_mask(const std::string &status, const std::string &field) {
  const auto at = status.find(field + ":\t");
  if (at == std::string::npos) throw std::runtime_error("no " + field + " in /proc status");
  const std::string hex = status.substr(at + field.size() + 2, status.find('\n', at) - at - field.size() - 2);
  std::set<int> signals;
  for (std::size_t digit = 0; digit < hex.size(); ++digit) {
    const unsigned value = static_cast<unsigned>(std::stoul(hex.substr(hex.size() - 1 - digit, 1), nullptr, 16));
    for (int bit = 0; bit < 4; ++bit)
      if ((value >> bit & 1u) != 0) signals.insert(static_cast<int>(digit) * 4 + bit + 1);
  }
  return signals;
}

// While it writes, the run handles every signal that would end it, and
// ignores the two whose failures it reports instead. The list is printed,
// so that each machine's log says which signals those are there.
TEST_F(Faults, HandlesEverySignalThatEndsAProcessHere) {
  std::string names;
  for (const int sig : terminating_signals()) names += " " + signal_name(sig);
  std::printf("signals that end a process here (%zu):%s\n", terminating_signals().size(), names.c_str());
  RecordProperty("terminating_signals", names);

  Child child(dir_.path(), {});
  ASSERT_NO_FATAL_FAILURE(wait_until_staging(dir_));
  const std::string status = read_bytes("/proc/" + std::to_string(child.pid()) + "/status");
  const std::set<int> caught = signal_mask(status, "SigCgt");
  const std::set<int> ignored = signal_mask(status, "SigIgn");
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.wait().signal, SIGTERM);
  for (const int sig : terminating_signals())
    EXPECT_TRUE(caught.contains(sig)) << signal_name(sig) << " is not handled";
  EXPECT_TRUE(ignored.contains(SIGPIPE));
  EXPECT_TRUE(ignored.contains(SIGXFSZ));
}

class Interrupted : public Faults, public ::testing::WithParamInterface<int> {};

// Stopped part-way, the run removes what it was writing and dies of the
// same signal, silently: the signal came from outside.
TEST_P(Interrupted, LeavesThePreviousFile) {
  Child child(dir_.path(), {});
  ASSERT_NO_FATAL_FAILURE(wait_until_staging(dir_));
  ASSERT_EQ(kill(child.pid(), GetParam()), 0);
  const RunResult run = child.wait();
  EXPECT_EQ(run.signal, GetParam()) << run.stderr_text;
  EXPECT_TRUE(run.own_lines.empty()) << run.stderr_text;
  expect_previous_file_intact();
}

// Each signal below the real-time ones, and the first and last of those,
// which the writer handles alike.
std::vector<int> signals_to_send() {
  std::vector<int> sent;
  for (const int sig : terminating_signals())
    if (sig < SIGRTMIN || sig == SIGRTMIN || sig == SIGRTMAX) sent.push_back(sig);
  return sent;
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(signals_to_send()),
                         [](const auto &param_info) { return signal_name(param_info.param); });

// A signal ignored when the run starts (nohup) stays ignored.
TEST_F(Faults, SignalsIgnoredAtStartStayIgnored) {
  Child child(dir_.path(), {.ignored_signals = {SIGHUP, SIGQUIT}});
  ASSERT_NO_FATAL_FAILURE(wait_until_staging(dir_));
  ASSERT_EQ(kill(child.pid(), SIGHUP), 0);
  ASSERT_EQ(kill(child.pid(), SIGQUIT), 0);
  const RunResult run = child.wait();
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  expect_complete_file();
}

struct UnreadCase {
  const char *name;
  RunOptions options;
  int exit_code;
};

class StderrUnread : public Faults, public ::testing::WithParamInterface<UnreadCase> {};

// `TAVRO_test 2>&1 | head -1`: a diagnostics stream nobody reads does not
// end the run, and the status still tells the truth.
TEST_P(StderrUnread, RunEndsOnItsOwnTerms) {
  const RunResult run = run_writer(dir_.path(), GetParam().options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, GetParam().exit_code);
  if (run.exit_code == 0) {
    expect_complete_file();
  } else {
    expect_previous_file_intact();
  }
}

INSTANTIATE_TEST_SUITE_P(ClosedPipe, StderrUnread,
                         ::testing::Values(UnreadCase{"Succeeding", {.stderr_unread = true}, 0},
                                           UnreadCase{
                                               "Failing", {.file_size_limit = 1 * kMiB, .stderr_unread = true}, 1}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// One run of a sweep over fault points, and what it left.
struct PointRun {
  RunResult run;
  std::set<std::string> left;
  std::string previous;     // what stands at the output name after a failure
  std::string description;  // of the file, after a success
  std::string error;
};

// Runs the writer once per point, each in a directory of its own that holds
// the previous file, as many at once as this process has CPUs; a run that
// hangs is told apart by its CPU time, so a slow run on a busy machine is
// never taken for a hung one.
std::vector<PointRun> run_sweep(const std::vector<long> &points,
                                const std::function<std::vector<std::string>(long)> &env_for) {
  std::vector<PointRun> runs(points.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < points.size();) {
      PointRun &r = runs[i];
      try {
        TempDir dir;
        write_bytes(dir / kOutput, kPrevious);
        Child child(dir.path(), RunOptions{.env = env_for(points[i])});
        r.run = child.wait_unless_hung();
        r.left = list_dir(dir.path());
        if (r.run.exit_code == 0) {
          r.description = command_output(shell_quote(TAVRO_DESCRIBE_PATH) + " " + shell_quote(dir / kOutput));
        } else {
          r.previous = read_bytes(dir / kOutput);
        }
      } catch (const std::exception &e) {
        r.error = e.what();
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned n = 0; n < usable_cpus(); ++n) workers.emplace_back(worker);
  for (std::thread &w : workers) w.join();
  return runs;
}

// What ended a run of a sweep.
std::string outcome_of(const RunResult &run) {
  if (run.stopped) return "deadlock, stopped by SIGTERM";
  if (run.exit_code == 0) return "success";
  if (run.exit_code == 1) return "clean failure";
  if (run.signal != 0) return "crash inside a library";
  return "exit inside a library";
}

// Whatever each run met, it must have left the previous file and nothing
// else, or the complete new file, and a status and a line, last, that tell
// the truth. Prints and returns one example point of each outcome.
std::map<std::string, long> judge_sweep(const std::vector<long> &points, const std::vector<PointRun> &runs,
                                        const std::string &fault, long total) {
  std::map<std::string, long> outcomes;
  for (size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(fault + " " + std::to_string(points[i]) + " of " + std::to_string(total) + " fails");
    const PointRun &r = runs[i];
    const RunResult &run = r.run;
    EXPECT_EQ(r.error, "");
    const std::string last = run.own_lines.empty() ? "" : run.own_lines.back();
    const std::string outcome = outcome_of(run);
    size_t own_lines = 1;
    if (outcome == "deadlock, stopped by SIGTERM") {
      own_lines = 0;
      EXPECT_EQ(run.signal, SIGTERM);
    } else if (outcome == "success") {
      own_lines = 0;
    } else if (outcome == "clean failure") {
      EXPECT_TRUE(std::regex_match(last, std::regex("TAVRO_test: cannot .+"))) << run.stderr_text;
    } else if (outcome == "crash inside a library") {
      EXPECT_TRUE(
          std::regex_match(last, std::regex("TAVRO_test: cannot .+: the storage library crashed \\(SIG\\w+\\)")))
          << run.stderr_text;
    } else {
      EXPECT_TRUE(
          std::regex_match(last, std::regex("TAVRO_test: cannot .+: the storage library ended the run with status " +
                                            std::to_string(run.exit_code))))
          << run.stderr_text;
    }
    outcomes.emplace(outcome, points[i]);
    EXPECT_EQ(run.own_lines.size(), own_lines) << run.stderr_text;
    if (own_lines == 1) {
      EXPECT_TRUE(run.stderr_text.ends_with(last + "\n")) << "our line comes last:\n" << run.stderr_text;
    }
    EXPECT_EQ(r.left, std::set<std::string>{kOutput});
    if (run.exit_code == 0) {
      EXPECT_EQ(first_missing(r.description, healthy_description()), "") << "a success left less than the whole file";
    } else {
      EXPECT_TRUE(same_bytes(r.previous, kPrevious));
    }
  }
  for (const auto &[outcome, point] : outcomes)
    std::printf("  %-30s e.g. at %s %ld of %ld\n", outcome.c_str(), fault.c_str(), point, total);
  return outcomes;
}

// One allocation fails, at points spread over the whole run, and then at each
// point of the storage library's start-up in turn until every kind of
// outcome the sweep requires has been met. The libraries may fail the call,
// crash or call exit(); whichever, the run must leave the previous file,
// nothing else, and a status and a line that tell the truth.
//
// Where the start-up begins, and so where a fixed stride lands in it, is the
// machine's: the allocations before it depend on the environment, the locale
// and the loader. HDF5 1.10 calls exit() at only a few scattered points, which
// a stride over the whole run meets on one machine and misses on the next;
// some of them are always in its start-up.
TEST_F(Faults, AllocationFailingAnywhereLeavesNoDebris) {
  if (built_with_asan()) GTEST_SKIP() << "the shim's allocations would bypass AddressSanitizer's";
  const std::string shim = preload(TAVRO_FAIL_ALLOC_PATH);
  const std::vector<long> counted = counts_with(shim, "TAVRO_COUNT_ALLOCS", dir_.path());
  ASSERT_EQ(counted.size(), 3u) << "the shim wrote no count";
  const long total = counted[0], startup_first = counted[1], startup_last = counted[2];
  ASSERT_GT(total, 1000) << "the shim saw no allocations";
  ASSERT_GT(startup_first, 0) << "the shim never saw the storage library start";
  ASSERT_LE(startup_first, startup_last) << "the storage library's start-up made no allocation";
  ASSERT_LE(startup_last, total);

  // Only HDF5 1.10 calls exit() when its start-up cannot allocate; from 1.12
  // on, ExitInsideALibrary below covers that path.
  std::vector<std::string> expected = {"clean failure", "crash inside a library"};
#if !H5_VERSION_GE(1, 12, 0)
  expected.push_back("exit inside a library");
#endif
  const auto env_for = [&](long at) {
    return std::vector<std::string>{shim, "TAVRO_FAIL_ALLOC_AT=" + std::to_string(at)};
  };

  // TAVRO_SWEEP_FIRST moves the stride's first point, to try by hand that the
  // sweep holds wherever the stride lands.
  constexpr long kPoints = 650;
  const long step = std::max(1L, total / kPoints);
  const char *first = std::getenv("TAVRO_SWEEP_FIRST");
  std::vector<long> points;
  for (long at = first != nullptr ? std::max(1L, std::atol(first)) : 1; at <= total; at += step) points.push_back(at);
  std::vector<PointRun> runs = run_sweep(points, env_for);

  std::set<std::string> met;
  for (const PointRun &r : runs) met.insert(outcome_of(r.run));
  const auto missing = [&] {
    return std::any_of(expected.begin(), expected.end(), [&](const std::string &kind) { return !met.contains(kind); });
  };
  // The start-up, point by point, a batch at a time, until nothing is missing.
  const std::set<long> strided(points.begin(), points.end());
  const long batch = std::max(16L, 4L * static_cast<long>(usable_cpus()));
  long searched_to = startup_first - 1;
  while (missing() && searched_to < startup_last) {
    std::vector<long> more;
    for (long at = searched_to + 1; at <= startup_last && static_cast<long>(more.size()) < batch; ++at) {
      searched_to = at;
      if (!strided.contains(at)) more.push_back(at);
    }
    std::vector<PointRun> found = run_sweep(more, env_for);
    for (const PointRun &r : found) met.insert(outcome_of(r.run));
    points.insert(points.end(), more.begin(), more.end());
    runs.insert(runs.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  std::printf("  %zu points: every %ld of %ld, and the start-up's %ld to %ld (of %ld to %ld)\n", points.size(), step,
              total, startup_first, searched_to, startup_first, startup_last);
  const std::map<std::string, long> outcomes = judge_sweep(points, runs, "allocation", total);

  // The sweep is only worth its time if it reached each kind of failure.
  for (const std::string &kind : expected)
    EXPECT_TRUE(outcomes.count(kind)) << "no point gave a " << kind << ", in every " << step << " of " << total
                                      << " allocations nor at any of the start-up's, " << startup_first << " to "
                                      << startup_last;
}

// The swath library reads its own structure text back at almost every
// call; when one of those reads fails (as it does when memory runs out
// inside it), some calls fail, some crash, and some return success having
// done less: a write of an appendable field that never grew it, which the
// writer reads back to catch. Each of the reads fails in turn; no run may
// report success without both fields at their full length.
TEST_F(Faults, StructureTextUnreadableAtAnyReadIsNeverASuccess) {
  const std::string shim = preload(TAVRO_FAIL_OPEN_PATH);
  const long total = count_with(shim, "TAVRO_COUNT_OPENS", dir_.path());
  ASSERT_GT(total, 10) << "the shim saw no reads of the structure text";

  std::vector<long> points;
  for (long at = 1; at <= total; ++at) points.push_back(at);
  const std::vector<PointRun> runs = run_sweep(points, [&](long at) {
    return std::vector<std::string>{shim, kShimAsan, "TAVRO_FAIL_OPEN_AT=" + std::to_string(at)};
  });
  const std::map<std::string, long> outcomes = judge_sweep(points, runs, "structure-text read", total);
  EXPECT_TRUE(outcomes.count("clean failure")) << "no read's failure failed the run";
}

// A library that calls exit() inside a call: what it printed is shown, then
// our line with its status, and nothing is left.
TEST_F(Faults, ExitInsideALibrary) {
  const std::string shim = preload(TAVRO_EXIT_IN_CALL_PATH);
  const RunResult run = run_writer(dir_.path(), {.env = {shim, kShimAsan, "TAVRO_EXIT_IN_START=77"}});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 77);
  EXPECT_EQ(run.stderr_text,
            "HDF5: cannot start the library (injected)\n"
            "TAVRO_test: cannot start the storage library: the storage library ended the run with status 77\n");
  expect_previous_file_intact();
}

}  // namespace
}  // namespace tavro_test
