// Real faults injected into real runs. Each must end with exit status 1, one
// line naming the failed step, and the previous file exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include "hdf5_file.hpp"
#include "support.hpp"

namespace tavro_test {
namespace {

constexpr rlim_t kMiB = rlim_t{1} << 20;
const std::string kPrevious = "the previous run's file\n";

class Faults : public ::testing::Test {
 protected:
  void SetUp() override { write_bytes(dir_ / kOutput, kPrevious); }

  // A failed run: status 1, exactly one line of our own, nothing left over.
  void expect_clean_failure(const RunResult &run, const std::string &message_pattern) {
    EXPECT_EQ(run.signal, 0) << run.stderr_text;
    EXPECT_EQ(run.exit_code, 1) << run.stderr_text;
    ASSERT_EQ(run.own_lines.size(), 1u) << run.stderr_text;
    EXPECT_TRUE(std::regex_match(run.own_lines[0], std::regex(message_pattern))) << run.own_lines[0];
    expect_previous_file_intact();
  }

  void expect_previous_file_intact() {
    EXPECT_EQ(list_dir(dir_.path()), std::set<std::string>{kOutput});
    EXPECT_EQ(read_bytes(dir_ / kOutput), kPrevious);
  }

  // A run that succeeded must have left the whole file.
  void expect_complete_file() {
    EXPECT_EQ(list_dir(dir_.path()), std::set<std::string>{kOutput});
    H5Id file = open_file(dir_ / kOutput);
    H5Id avk = open_dataset(file.get(), "/HDFEOS/SWATHS/TAVRO/Data Fields/AvkMatrix");
    const std::vector<double> values = read_values(avk.get());
    EXPECT_EQ(values.size(), 255555u * 100u);
    EXPECT_EQ(std::count(values.begin(), values.end(), -9999.0), static_cast<std::ptrdiff_t>(values.size()));
  }

  TempDir dir_;
};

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
  const RunResult run =
      run_writer(dir_.path(), {.file_size_limit = c.bytes, .ignore_sigxfsz = c.ignore_sigxfsz});
  expect_clean_failure(run, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimit,
    ::testing::Values(SizeLimitCase{1 * kMiB, true, "TAVRO_test: cannot write field Time"},
                      SizeLimitCase{1 * kMiB, false, "TAVRO_test: cannot write field Time"},
                      SizeLimitCase{50 * kMiB, true, "TAVRO_test: cannot write field AvkMatrix"},
                      SizeLimitCase{50 * kMiB, false, "TAVRO_test: cannot write field AvkMatrix"},
                      // Room for the data but not for the last of the metadata.
                      SizeLimitCase{104390000, true, "TAVRO_test: cannot detach from swath TAVRO"}),
    [](const auto &param_info) {
      return std::to_string(param_info.param.bytes) + (param_info.param.ignore_sigxfsz ? "_SigxfszIgnored" : "_SigxfszDefault");
    });

class AddressSpaceLimit : public Faults, public ::testing::WithParamInterface<rlim_t> {};

// Too little memory for the buffers: fail before any file is touched.
TEST_P(AddressSpaceLimit, SaysMemoryRanOut) {
  if (built_with_asan()) GTEST_SKIP() << "AddressSanitizer's shadow memory needs no address-space limit";
  const RunResult run = run_writer(dir_.path(), {.address_space_limit = GetParam()});
  expect_clean_failure(run, "TAVRO_test: cannot allocate the test buffers: out of memory");
  EXPECT_EQ(run.stderr_text, run.own_lines[0] + "\n") << "no storage call may have been made";
}

INSTANTIATE_TEST_SUITE_P(Limits, AddressSpaceLimit, ::testing::Values(48 * kMiB, 100 * kMiB, 128 * kMiB));

// Just around what a run needs, the storage library itself runs out part-way.
// Wherever that happens, the run either completes or fails cleanly.
TEST_F(Faults, MemoryRunningOutAnywhereIsNeverASuccess) {
  if (built_with_asan()) GTEST_SKIP() << "AddressSanitizer's shadow memory needs no address-space limit";
  for (rlim_t limit = 128 * kMiB; limit <= 176 * kMiB; limit += 4 * kMiB) {
    SCOPED_TRACE("address-space limit " + std::to_string(limit / kMiB) + " MiB");
    write_bytes(dir_ / kOutput, kPrevious);
    const RunResult run = run_writer(dir_.path(), {.address_space_limit = limit});
    if (run.exit_code == 0) {
      expect_complete_file();
    } else {
      expect_clean_failure(run, "TAVRO_test: cannot .+");
    }
  }
}

// From some write on, the disk fails. Whatever stage that hits, including the
// last metadata writes when the file is closed, the run must not report success.
TEST_F(Faults, DiskFailingAtAnyStageIsNeverASuccess) {
  const std::string preload = "LD_PRELOAD=" TAVRO_FAIL_PWRITE_PATH;
  // The shim runs uninstrumented ahead of the sanitizer runtime.
  const std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
  TempDir scratch;
  const std::string count_file = scratch / "count";
  const RunResult counted = run_writer(dir_.path(), {.env = {preload, asan, "TAVRO_COUNT_PWRITES=" + count_file}});
  ASSERT_EQ(counted.exit_code, 0) << counted.stderr_text;
  long total = 0;
  std::ifstream(count_file) >> total;
  ASSERT_GT(total, 100) << "the shim saw no writes";

  for (const long from : {1L, 2L, total / 4, total / 2, total - 60, total - 49, total - 20, total - 2,
                          total - 1, total}) {
    SCOPED_TRACE("writes fail from number " + std::to_string(from) + " of " + std::to_string(total));
    write_bytes(dir_ / kOutput, kPrevious);
    const RunResult run = run_writer(
        dir_.path(), {.env = {preload, asan, "TAVRO_FAIL_PWRITE_FROM=" + std::to_string(from)}});
    expect_clean_failure(run, "TAVRO_test: cannot .+");
  }
  write_bytes(dir_ / kOutput, kPrevious);
  const RunResult after_last = run_writer(
      dir_.path(), {.env = {preload, asan, "TAVRO_FAIL_PWRITE_FROM=" + std::to_string(total + 1)}});
  EXPECT_EQ(after_last.exit_code, 0) << after_last.stderr_text;
  expect_complete_file();
}

// Root writes anywhere, so the run drops to an unprivileged user.
TEST_F(Faults, DirectoryThatCannotBeWritten) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  const RunResult run = run_writer(dir_.path(), {.unprivileged = true});
  expect_clean_failure(run, "TAVRO_test: cannot create a temporary file beside TAVRO.test.he5: Permission denied");
}

TEST_F(Faults, DirectoryStandingAtTheOutputName) {
  ASSERT_EQ(unlink((dir_ / kOutput).c_str()), 0);
  ASSERT_EQ(mkdir((dir_ / kOutput).c_str(), 0755), 0);
  const RunResult run = run_writer(dir_.path());
  EXPECT_EQ(run.exit_code, 1) << run.stderr_text;
  ASSERT_EQ(run.own_lines.size(), 1u) << run.stderr_text;
  EXPECT_TRUE(std::regex_match(
      run.own_lines[0],
      std::regex(R"(TAVRO_test: cannot rename TAVRO\.test\.he5\.tmp\.\w{6} to TAVRO\.test\.he5: Is a directory)")))
      << run.own_lines[0];
  EXPECT_EQ(list_dir(dir_.path()), std::set<std::string>{kOutput});
  EXPECT_TRUE(list_dir(dir_ / kOutput).empty());
}

class Interrupted : public Faults, public ::testing::WithParamInterface<int> {};

// Stopped part-way, the run removes what it was writing and dies of the signal.
TEST_P(Interrupted, LeavesThePreviousFile) {
  Child child(dir_.path(), {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool staging = false;
  while (!staging && std::chrono::steady_clock::now() < deadline) {
    for (const auto &name : list_dir(dir_.path())) staging |= name != kOutput;
    if (!staging) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(staging) << "the run never started writing";
  ASSERT_EQ(kill(child.pid(), GetParam()), 0);
  const RunResult run = child.wait();
  EXPECT_EQ(run.signal, GetParam()) << run.stderr_text;
  EXPECT_TRUE(run.own_lines.empty()) << run.stderr_text;
  expect_previous_file_intact();
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto &param_info) { return std::string(sigabbrev_np(param_info.param)); });

}  // namespace
}  // namespace tavro_test
