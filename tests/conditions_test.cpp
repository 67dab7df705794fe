// What a run leaves under conditions of its process and its file system
// that a user meets: few descriptors, a library that takes over small
// descriptor numbers, a directory that refuses renames, removals, syncs or
// mode changes, a removed working directory, and a previous file whose
// mode and group the user chose. Each case states the status, the one
// line (with its cause), and what stands in the directory afterwards.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>

#include "hdf5_file.hpp"
#include "support.hpp"

namespace tavro_test {
namespace {

const std::string kPrevious = "the previous run's file\n";
const std::string kStaged = R"(TAVRO\.test\.he5\.tmp\.\w{6})";
// The shim runs uninstrumented ahead of the sanitizer runtime.
const std::string kAsan = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
constexpr rlim_t kMiB = rlim_t{1} << 20;

enum class Left {
  kPreviousFile,   // the previous file, byte for byte, and nothing else
  kNewFile,        // the complete new file, and nothing else
  kNamedLeftover,  // the previous file and the staged file the line names
  kNoDirectory,    // the directory itself is gone
};

struct Condition {
  const char *name;
  RunOptions options;
  int status;
  std::string line;  // a pattern; empty when the run must print nothing
  Left left;
  // Prepares the directory; returns why the case cannot run here, or "".
  std::function<std::string(const TempDir &)> setup = [](const TempDir &) { return std::string(); };
  std::function<void(const TempDir &)> teardown = [](const TempDir &) {};
  mode_t previous_mode = 0644;
  // For a new file: its permission bits and group; unset, what a plain
  // create gives under the run's umask and the running user's group.
  std::optional<mode_t> mode;
  std::optional<gid_t> group;
};

std::string shell(const std::string &command) { return run_quietly(command) ? "" : "'" + command + "' failed"; }

std::string needs_root() { return geteuid() == 0 ? "" : "needs root"; }

// Under a descriptor limit the sanitizers' runtime, which tests memory
// through a pipe of its own, reports objects it cannot check as invalid.
std::string needs_spare_descriptors(const TempDir &) {
  return built_with_asan() ? "the sanitizer runtime needs descriptors of its own" : "";
}

constexpr rlim_t kRoomForHighDescriptors = 1024;

std::string can_raise_descriptor_limit(const TempDir &) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return "cannot read the descriptor limit";
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kRoomForHighDescriptors)
    return "needs a descriptor limit of " + std::to_string(kRoomForHighDescriptors) + ", above this hard limit";
  return "";
}

std::vector<Condition> conditions() {
  return {
      // The capture of the library's reports needs a saved standard error
      // and a pipe; without them the run must stop, not pass reports through.
      {.name = "TooFewDescriptorsForTheReportCapture",
       .options = {.open_files_limit = 5},
       .status = 1,
       .line = "TAVRO_test: cannot hold back the storage library's reports: Too many open files",
       .left = Left::kPreviousFile,
       .setup = needs_spare_descriptors},
      {.name = "TooFewDescriptorsForTheStagedFile",
       .options = {.open_files_limit = 6},
       .status = 1,
       .line = "TAVRO_test: cannot create a temporary file beside TAVRO.test.he5: Too many open files",
       .left = Left::kPreviousFile,
       .setup = needs_spare_descriptors},
      {.name = "TooFewDescriptorsForTheLibrary",
       .options = {.open_files_limit = 7},
       .status = 1,
       .line = "TAVRO_test: cannot open file " + kStaged + ": Too many open files",
       .left = Left::kPreviousFile,
       .setup = needs_spare_descriptors},
      // HDF5 writes its trace to the descriptor named and later closes it;
      // neither may take the writer's own.
      {.name = "LibraryTraceOnDescriptor3",
       .options = {.file_size_limit = 1 * kMiB, .env = {"HDF5_DEBUG=3 all"}},
       .status = 1,
       .line = "TAVRO_test: cannot write field (Time|AvkMatrix): File too large",
       .left = Left::kPreviousFile},
      // The writer's descriptors go above 255 only where the limit has room
      // for them; the runner's own limit may not (`ulimit -n 256`), so the
      // case sets one that has.
      {.name = "LibraryTraceOnDescriptor6",
       .options = {.open_files_limit = kRoomForHighDescriptors, .env = {"HDF5_DEBUG=6 all"}},
       .status = 0,
       .left = Left::kNewFile,
       .setup = can_raise_descriptor_limit},
      // Fails before anything is written: under a file-size limit of one
      // byte, any write would have failed first, with another line.
      {.name = "DirectoryAtTheOutputName",
       .options = {.file_size_limit = 1},
       .status = 1,
       .line = "TAVRO_test: cannot rename " + kStaged + " to TAVRO\\.test\\.he5: Is a directory",
       .left = Left::kPreviousFile,
       .setup =
           [](const TempDir &dir) {
             return shell("rm " + shell_quote(dir / kOutput) + " && mkdir " + shell_quote(dir / kOutput));
           }},
      {.name = "RemovedWorkingDirectory",
       .options = {.remove_directory = true},
       .status = 1,
       .line =
           "TAVRO_test: cannot create a temporary file beside TAVRO.test.he5: the current directory no longer exists",
       .left = Left::kNoDirectory,
       .setup = [](const TempDir &dir) { return shell("rm " + shell_quote(dir / kOutput)); }},
      // Renames and removals refused: the leftover is named, not hidden.
      {.name = "AppendOnlyDirectory",
       .status = 1,
       .line = "TAVRO_test: cannot rename (" + kStaged + ") to TAVRO\\.test\\.he5: Operation not permitted; (" +
               kStaged + ") could not be removed: Operation not permitted",
       .left = Left::kNamedLeftover,
       .setup =
           [](const TempDir &dir) {
             const std::string root = needs_root();
             return root.empty() ? shell("chattr +a " + shell_quote(dir.path())) : root;
           },
       .teardown = [](const TempDir &dir) { shell("chattr -a " + shell_quote(dir.path())); }},
      // The bytes cannot be put on disk: nothing has changed.
      {.name = "FileSyncFails",
       .options = {.env = {kAsan, "TAVRO_FAIL_FSYNC_FILE=" + std::to_string(EIO)}, .preload = {TAVRO_FAIL_DISK_PATH}},
       .status = 1,
       .line = "TAVRO_test: cannot write " + kStaged + " to disk: Input/output error",
       .left = Left::kPreviousFile},
      {.name = "FileSyncFindsTheDiskFull",
       .options = {.env = {kAsan, "TAVRO_FAIL_FSYNC_FILE=" + std::to_string(ENOSPC)},
                   .preload = {TAVRO_FAIL_DISK_PATH}},
       .status = 1,
       .line = "TAVRO_test: cannot write " + kStaged + " to disk: No space left on device",
       .left = Left::kPreviousFile},
      // The new file is in place, but the rename may not be on disk.
      {.name = "DirectorySyncFails",
       .options = {.env = {kAsan, "TAVRO_FAIL_FSYNC_DIR=" + std::to_string(EIO)}, .preload = {TAVRO_FAIL_DISK_PATH}},
       .status = 2,
       .line = "TAVRO_test: TAVRO.test.he5 is complete and in place, but its name may not survive a power cut: "
               "cannot sync the current directory: Input/output error",
       .left = Left::kNewFile},
      // A directory its user may write but not read cannot be opened to
      // sync it; the run syncs the file system instead.
      {.name = "UnreadableDirectory",
       .options = {.unprivileged = true},
       .status = 0,
       .left = Left::kNewFile,
       .setup =
           [](const TempDir &dir) {
             const std::string root = needs_root();
             return root.empty()
                        ? shell("chown 65534 " + shell_quote(dir.path()) + " && chmod 0333 " + shell_quote(dir.path()))
                        : root;
           },
       .teardown = [](const TempDir &dir) { shell("chmod 0755 " + shell_quote(dir.path())); }},
      // A directory that cannot be synced at all has nothing more to do.
      {.name = "DirectoryCannotBeSynced",
       .options = {.env = {kAsan, "TAVRO_FAIL_FSYNC_DIR=" + std::to_string(EINVAL)}, .preload = {TAVRO_FAIL_DISK_PATH}},
       .status = 0,
       .left = Left::kNewFile},
      // A file system that decides modes itself.
      {.name = "FileSystemRefusesModes",
       .options = {.env = {kAsan, "TAVRO_FAIL_FCHMOD=" + std::to_string(EPERM)}, .preload = {TAVRO_FAIL_DISK_PATH}},
       .status = 0,
       .left = Left::kNewFile,
       .previous_mode = 0600,
       .mode = 0600},  // what mkstemp gave the file
      {.name = "FileSystemDoesNotSupportModes",
       .options = {.env = {kAsan, "TAVRO_FAIL_FCHMOD=" + std::to_string(ENOTSUP)}, .preload = {TAVRO_FAIL_DISK_PATH}},
       .status = 0,
       .left = Left::kNewFile,
       .mode = 0600},
      // What the user set on the previous file stays.
      {.name = "PrivatePreviousFile",
       .options = {.umask = 022},
       .status = 0,
       .left = Left::kNewFile,
       .previous_mode = 0600,
       .mode = 0600},
      {.name = "GroupWritablePreviousFile",
       .options = {.umask = 077},
       .status = 0,
       .left = Left::kNewFile,
       .setup =
           [](const TempDir &dir) {
             const std::string root = needs_root();
             return root.empty() ? shell("chgrp 100 " + shell_quote(dir / kOutput)) : root;
           },
       .previous_mode = 0664,
       .mode = 0664,
       .group = 100},
      // As a user who may not take the previous file's group: the mode
      // stays and the group is the user's own.
      {.name = "UnprivilegedUserKeepsTheMode",
       .options = {.unprivileged = true, .umask = 022},
       .status = 0,
       .left = Left::kNewFile,
       .setup =
           [](const TempDir &dir) {
             const std::string root = needs_root();
             if (!root.empty()) return root;
             return shell("chown 65534 " + shell_quote(dir.path()) + " && chown 65534:0 " + shell_quote(dir / kOutput));
           },
       .previous_mode = 0640,
       .mode = 0640,
       .group = kNogroup},
  };
}

void PrintTo(const Condition &c, std::ostream *out) { *out << c.name; }

class Conditions : public ::testing::TestWithParam<Condition> {};

TEST_P(Conditions, LeaveWhatTheStatusSays) {
  const Condition &c = GetParam();
  TempDir dir;
  write_bytes(dir / kOutput, kPrevious);
  ASSERT_EQ(chmod((dir / kOutput).c_str(), c.previous_mode), 0);
  if (const std::string why = c.setup(dir); !why.empty()) GTEST_SKIP() << why;

  const RunResult run = run_writer(dir.path(), c.options);
  std::set<std::string> left = std::filesystem::exists(dir.path()) ? list_dir(dir.path()) : std::set<std::string>{};
  struct stat info {};
  const bool have_output = lstat((dir / kOutput).c_str(), &info) == 0;
  const std::string previous = have_output && S_ISREG(info.st_mode) ? read_bytes(dir / kOutput) : "";
  c.teardown(dir);

  EXPECT_EQ(run.signal, 0) << run.stderr_text;
  EXPECT_EQ(run.exit_code, c.status) << run.stderr_text;
  std::smatch named;
  if (c.line.empty()) {
    EXPECT_EQ(run.stderr_text, "");
  } else {
    ASSERT_EQ(run.own_lines.size(), 1u) << run.stderr_text;
    EXPECT_TRUE(std::regex_match(run.own_lines[0], named, std::regex(c.line))) << run.own_lines[0];
    EXPECT_TRUE(run.stderr_text.ends_with(run.own_lines[0] + "\n")) << "our line comes last:\n" << run.stderr_text;
  }

  switch (c.left) {
    case Left::kPreviousFile:
      EXPECT_EQ(left, std::set<std::string>{kOutput});
      if (S_ISDIR(info.st_mode)) break;  // the directory that stood there
      EXPECT_TRUE(same_bytes(previous, kPrevious));
      EXPECT_EQ(info.st_mode & 07777, c.previous_mode);
      break;
    case Left::kNamedLeftover:
      ASSERT_EQ(named.size(), 3u);
      EXPECT_EQ(named[1], named[2]);
      EXPECT_EQ(left, (std::set<std::string>{kOutput, named[1]}));
      EXPECT_TRUE(same_bytes(previous, kPrevious));
      break;
    case Left::kNoDirectory: EXPECT_FALSE(std::filesystem::exists(dir.path())); break;
    case Left::kNewFile: {
      EXPECT_EQ(left, std::set<std::string>{kOutput});
      ASSERT_TRUE(have_output);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      const mode_t umask_mode = 0666 & ~c.options.umask;
      EXPECT_EQ(info.st_mode & 07777, c.mode.value_or(umask_mode));
      if (c.group) {
        EXPECT_EQ(info.st_gid, *c.group);
      }
      H5Id file = open_file(dir / kOutput);
      H5Id avk = open_dataset(file.get(), "/HDFEOS/SWATHS/TAVRO/Data Fields/AvkMatrix");
      EXPECT_EQ(differs_from_all(avk.get(), 255555u * 100u, -9999.0), "");
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Conditions, ::testing::ValuesIn(conditions()),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tavro_test
