// How runs behave from the outside: arguments, repeated and concurrent
// runs, readers of the old file, and the new file's mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "hdf5_file.hpp"
#include "support.hpp"

namespace tavro_test {
namespace {

// The listing has to equal the single output name, so a leftover temporary file fails here just as
// a missing output does.
void expect_one_complete_file(const TempDir &dir) {
  EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{kOutput});
  EXPECT_EQ(describe(dir / kOutput), healthy_description());
}

class ArgumentsIgnored : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ArgumentsIgnored, SameFileSameName) {
  TempDir dir;
  const RunResult run = run_writer(dir.path(), {.args = GetParam()});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  // Only lines in the writer's own message form count here, so other text on standard error does
  // not fail this case.
  EXPECT_TRUE(run.own_lines.empty()) << run.stderr_text;
  expect_one_complete_file(dir);
}

// Each list goes to execve without a shell, so the empty string, the lone space and the bytes that
// are not valid UTF-8 arrive unchanged.
INSTANTIATE_TEST_SUITE_P(Arguments, ArgumentsIgnored,
                         ::testing::Values(std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"-o", "other.he5"},
                                           std::vector<std::string>{"../elsewhere.he5", "/tmp/x.he5"},
                                           std::vector<std::string>{"", " ", "\xff\xfe"}));

TEST(Runs, SecondRunReplacesTheFileWithTheSameContent) {
  TempDir dir;
  // The first run meets bytes that cannot be opened as HDF5, the second a complete file from the
  // run before.
  write_bytes(dir / kOutput, "stale bytes, not an HDF5 file\n");
  ASSERT_EQ(run_writer(dir.path()).exit_code, 0);
  const std::string first = describe(dir / kOutput);
  const RunResult second = run_writer(dir.path());
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  EXPECT_EQ(describe(dir / kOutput), first);
  expect_one_complete_file(dir);
}

// Silent when it succeeds: not even the reports that the swath library
// prints from inside calls that succeed.
TEST(Runs, CleanRunPrintsNothing) {
  TempDir dir;
  const RunResult run = run_writer(dir.path());
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stderr_text, "");
}

// A link planted at the output name is replaced, never written through.
TEST(Runs, SymlinkAtTheOutputNameIsReplaced) {
  TempDir dir;
  // The target sits in its own folder, so the listing of dir still has to show one name.
  TempDir elsewhere;
  const std::string target = elsewhere / "precious";
  write_bytes(target, "not to be overwritten\n");
  ASSERT_EQ(symlink(target.c_str(), (dir / kOutput).c_str()), 0);
  const RunResult run = run_writer(dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  struct stat info {};
  // lstat looks at the name itself; stat would follow a surviving link and report its regular
  // target.
  ASSERT_EQ(lstat((dir / kOutput).c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_TRUE(same_bytes(read_bytes(target), "not to be overwritten\n"));
  expect_one_complete_file(dir);
}

TEST(Runs, ConcurrentWritersEachLeaveACompleteFile) {
  TempDir dir;
  // Constructing a Child forks and returns at once, so both writers can overlap; run_writer would
  // wait for the first to end.
  Child first(dir.path(), {});
  Child second(dir.path(), {});
  const RunResult a = first.wait();
  const RunResult b = second.wait();
  EXPECT_EQ(a.exit_code, 0) << a.stderr_text;
  EXPECT_EQ(b.exit_code, 0) << b.stderr_text;
  expect_one_complete_file(dir);
}

TEST(Runs, ReaderOfTheOldFileKeepsReadingIt) {
  TempDir dir;
  ASSERT_EQ(run_writer(dir.path()).exit_code, 0);
  // Both handles stay open across the second run, and the values are read only after it, so a
  // writer that truncated the old file in place would be caught.
  H5Id old_file = open_file(dir / kOutput);
  H5Id avk = open_dataset(old_file.get(), "/HDFEOS/SWATHS/TAVRO/Data Fields/AvkMatrix");

  const RunResult run = run_writer(dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

  // 255555 time steps of 100 values each make 25,555,500 elements, each expected to be -9999.
  EXPECT_EQ(differs_from_all(avk.get(), 255555u * 100u, -9999.0), "");
  expect_one_complete_file(dir);
}

// The expected mode is 0666 with the umask's bits cleared: 022 gives 0644, 002 gives 0664.
struct ModeCase {
  mode_t umask;
  mode_t mode;
};

class FileMode : public ::testing::TestWithParam<ModeCase> {};

// The file gets what a plain create would give it, not a temporary file's 0600.
TEST_P(FileMode, FollowsTheUmask) {
  // The umask is set in the forked child, so the test process keeps its own.
  TempDir dir;
  ASSERT_EQ(run_writer(dir.path(), {.umask = GetParam().umask}).exit_code, 0);
  struct stat info {};
  ASSERT_EQ(stat((dir / kOutput).c_str(), &info), 0);
  // The mask removes the file type but keeps the setuid, setgid and sticky bits, so a stray one
  // fails too.
  EXPECT_EQ(info.st_mode & 07777, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Umasks, FileMode,
                         ::testing::Values(ModeCase{022, 0644}, ModeCase{077, 0600}, ModeCase{002, 0664},
                                           ModeCase{0, 0666}),
                         [](const auto &param_info) {
                           // Test names must be unique and alphanumeric; three octal digits turn 0
                           // into Umask000, nine bytes with the terminator.
                           char name[16];
                           std::snprintf(name, sizeof name, "Umask%03o", static_cast<unsigned>(param_info.param.umask));
                           return std::string(name);
                         });

}  // namespace
}  // namespace tavro_test
