#include "staged_file.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "guard_state.hpp"
#include "storage_call.hpp"

namespace tavro {
namespace guard {

char g_staged_path[64];
volatile std::sig_atomic_t g_staged_armed = 0;
volatile std::sig_atomic_t g_cleanup_errno = 0;

void remove_staged() noexcept {
  if (g_staged_armed && unlink(g_staged_path) != 0 && errno != ENOENT) g_cleanup_errno = errno;
  g_staged_armed = 0;
}

}  // namespace guard

using namespace guard;

StagedFile::StagedFile(const char *final_name) : final_name_(final_name) {
  const int length = std::snprintf(g_staged_path, sizeof g_staged_path, "%s.tmp.XXXXXX", final_name);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof g_staged_path)
    fail(std::string("create a temporary file beside ") + final_name + ": the name is too long");
  // No signal between creating the file and arming its removal.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  fd_ = mkstemp(g_staged_path);
  const int saved = errno;
  if (fd_ >= 0) g_staged_armed = 1;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd_ < 0) {
    struct stat here {};
    if (saved == ENOENT && stat(".", &here) == 0 && here.st_nlink == 0)
      fail(std::string("create a temporary file beside ") + final_name + ": the current directory no longer exists");
    errno = saved;
    fail_errno(std::string("create a temporary file beside ") + final_name);
  }
  fd_ = move_high(fd_);
  // The rename would refuse a directory at the final name, but only once
  // the whole file had been written.
  struct stat existing {};
  if (lstat(final_name, &existing) == 0 && S_ISDIR(existing.st_mode)) {
    // Not constructed, so no destructor: clean up here.
    remove_staged();
    close(fd_);
    errno = EISDIR;
    fail_errno(std::string("rename ") + path() + " to " + final_name_);
  }
}

StagedFile::~StagedFile() {
  // Removed before disarming, so that a signal in between cannot leave it.
  remove_staged();
  close(fd_);
}

const char *StagedFile::path() const noexcept { return g_staged_path; }

namespace {

// A file system that decides modes and groups itself (some FUSE and CIFS
// mounts) refuses to change them; the file is no worse for it.
bool refused_by_file_system(int error) { return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace

void StagedFile::commit() {
  // What the user set on the file being replaced stays: its permission
  // bits and, where we may set it, its group, as rewriting it in place
  // would have kept them. A symbolic link there is replaced, not followed.
  struct stat previous {};
  mode_t mode;
  if (lstat(final_name_, &previous) == 0 && S_ISREG(previous.st_mode)) {
    mode = previous.st_mode & 0777;
    // EINVAL: a group that this user namespace cannot name.
    if (fchown(fd_, static_cast<uid_t>(-1), previous.st_gid) != 0 && !refused_by_file_system(errno) && errno != EINVAL)
      fail_errno(std::string("set the group of ") + path());
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd_, mode) != 0 && !refused_by_file_system(errno)) fail_errno(std::string("set the mode of ") + path());

  // On disk before it takes the final name: a power cut after the rename
  // must find the new bytes, not an empty file where the old one stood.
  if (fsync(fd_) != 0) fail_errno(std::string("write ") + path() + " to disk");
  // rename() replaces a symbolic link at the final name rather than
  // writing through it.
  if (rename(path(), final_name_) != 0) fail_errno(std::string("rename ") + path() + " to " + final_name_);
  g_staged_armed = 0;

  // The rename itself on disk. A directory we may write but not read
  // cannot be opened to sync it; syncing its whole file system, through
  // the file, commits the rename too. Some file systems cannot sync a
  // directory at all, and there is nothing more to do on them.
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int synced = directory >= 0 ? fsync(directory) : syncfs(fd_);
  const int error = errno;
  if (directory >= 0) close(directory);
  if (synced != 0 && error != EINVAL && error != ENOTSUP && error != EOPNOTSUPP)
    throw Failure(std::string(final_name_) +
                      " is complete and in place, but its name may not survive a power cut: cannot sync " +
                      (directory >= 0 ? "the current directory" : "its file system") + ": " + std::strerror(error),
                  kNameNotDurable);
}

}  // namespace tavro
