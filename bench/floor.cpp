// The floor: fill the same two large buffers and write their bytes to one
// file with write(2), no HDF5. Writes floor.bin in the current directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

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
  const std::vector<double> atime(kSteps, -7777.0);
  const std::vector<float> amatrix(kSteps * 100, -9999.0f);
  const int fd = open("floor.bin", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 1;
  const bool ok = write_all(fd, atime.data(), atime.size() * sizeof(double)) &&
                  write_all(fd, amatrix.data(), amatrix.size() * sizeof(float));
  return close(fd) == 0 && ok ? 0 : 1;
}
