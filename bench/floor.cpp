// The floor: the least work any writer of these bytes must do. The same two
// large buffers as the writer, on the writer's own huge-page memory, each
// filled once, then their bytes written to one file with write(2) and no
// HDF5, and synced, since a writer whose status 0 means "on disk" must. On
// a memory-backed file system the sync costs nothing. Writes floor.bin in
// the current directory, replacing the last one.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

#include "page_buffer.hpp"

namespace {

bool write_all(int fd, const void *data, size_t bytes) {
  const char *p = static_cast<const char *>(data);
  while (bytes > 0) {
    const ssize_t n = write(fd, p, bytes);
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  constexpr size_t kSteps = 255555;
  tavro::PageBuffer<double> atime(kSteps);
  tavro::PageBuffer<float> amatrix(kSteps * 100);
  atime.fill(-7777.0);
  amatrix.fill(-9999.0f);
  const int fd = open("floor.bin", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 1;
  const bool ok = write_all(fd, atime.data(), atime.size() * sizeof(double)) &&
                  write_all(fd, amatrix.data(), amatrix.size() * sizeof(float));
  const bool synced = ok && fsync(fd) == 0;
  return close(fd) == 0 && synced ? 0 : 1;
}
