// A power cut right after a successful run, on file systems that do not
// flush a renamed file's data by themselves. The file system lives in an
// image on a loop device. After the run, another program's fsync commits
// the journal (the rename with it); a copy of the image taken then is what
// the disk would hold if the power went at that moment. Mounted, which
// replays its journal, the copy must hold the complete new file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hdf5_file.hpp"
#include "support.hpp"

namespace tavro_test {
namespace {

struct FileSystem {
  const char *name;
  const char *type;
  const char *mkfs;
  const char *mount_options;  // a copy of an XFS image has the same UUID as the original
};

void PrintTo(const FileSystem &fs, std::ostream *out) { *out << fs.name; }

// The file-system tools live in the system folders, which a PATH set by
// cron, a service or `env -i` may leave out.
std::string system_tool(const std::string &command) {
  return "PATH=\"$PATH:/usr/sbin:/sbin\"; export PATH; " + command;
}

// A loop mount that is undone however the test ends.
class LoopMount {
 public:
  LoopMount(const std::string &image, const std::string &dir, const std::string &options)
      : dir_(dir),
        mounted_(run_quietly(system_tool("mkdir -p " + shell_quote(dir) + " && mount -o loop," + options + " " +
                                         shell_quote(image) + " " + shell_quote(dir)))) {}
  ~LoopMount() {
    if (mounted_ && !run_quietly(system_tool("umount " + shell_quote(dir_))))
      run_quietly(system_tool("umount -l " + shell_quote(dir_)));
  }
  LoopMount(const LoopMount &) = delete;
  LoopMount &operator=(const LoopMount &) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_;
};

// Why this machine cannot run the test, or "".
std::string missing_for(const FileSystem &fs) {
  if (geteuid() != 0) return "needs root, for loop devices and mounts";
  if (access("/dev/loop-control", F_OK) != 0) return "needs loop devices (/dev/loop-control)";
  const std::string tool = std::string(fs.mkfs).substr(0, std::string(fs.mkfs).find(' '));
  if (!run_quietly(system_tool("command -v " + tool))) return "needs " + tool;
  if (!run_quietly(system_tool("command -v mount && command -v umount"))) return "needs mount";
  return "";
}

class PowerCut : public ::testing::TestWithParam<FileSystem> {};

TEST_P(PowerCut, AfterASuccessfulRunLeavesTheNewFile) {
  const FileSystem &fs = GetParam();
  if (const std::string why = missing_for(fs); !why.empty()) GTEST_SKIP() << why;
  TempDir scratch;
  const std::string image = scratch / "disk.img";
  const std::string after_cut = scratch / "after-cut.img";
  ASSERT_TRUE(
      run_quietly(system_tool("truncate -s 600M " + shell_quote(image) + " && " + fs.mkfs + " " + shell_quote(image))))
      << "cannot make " << fs.type << " in " << image;

  std::string live_file;
  {
    LoopMount live(image, scratch / "live", fs.mount_options);
    if (!live.mounted()) GTEST_SKIP() << "cannot loop-mount " << fs.type << " here";
    const std::string dir = scratch / "live";
    live_file = dir + "/" + kOutput;

    // The previous file, safely on disk.
    ASSERT_EQ(run_writer(dir).exit_code, 0);
    sync();
    const RunResult run = run_writer(dir);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

    // Someone else's fsync commits the journal, and the rename in it.
    const std::string other = dir + "/other";
    const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
    // The disk as it stands at this moment.
    ASSERT_TRUE(run_quietly("cp --sparse=always " + shell_quote(image) + " " + shell_quote(after_cut)));
  }

  LoopMount cut(after_cut, scratch / "after-cut", fs.mount_options);
  ASSERT_TRUE(cut.mounted()) << "the copy of the image does not mount";
  const std::string cut_file = scratch / "after-cut" + "/" + kOutput;
  struct stat info {};
  ASSERT_EQ(stat(cut_file.c_str(), &info), 0) << "no " << kOutput << " after the power cut";
  ASSERT_GT(info.st_size, 100'000'000) << kOutput << " after the power cut has " << info.st_size << " bytes";
  H5Id file = open_file(cut_file);
  H5Id avk = open_dataset(file.get(), "/HDFEOS/SWATHS/TAVRO/Data Fields/AvkMatrix");
  EXPECT_EQ(differs_from_all(avk.get(), 255555u * 100u, -9999.0), "");
  H5Id time = open_dataset(file.get(), "/HDFEOS/SWATHS/TAVRO/Geolocation Fields/Time");
  EXPECT_EQ(differs_from_all(time.get(), 255555u, -7777.0), "");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PowerCut,
                         ::testing::Values(FileSystem{"Xfs", "xfs", "mkfs.xfs -q -f", "nouuid"},
                                           FileSystem{"Ext4NoAutoDaAlloc", "ext4", "mkfs.ext4 -q -F",
                                                      "noauto_da_alloc"}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tavro_test
