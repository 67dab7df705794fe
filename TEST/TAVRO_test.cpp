// TAVRO_test: writes the synthetic HDF-EOS5 swath file "TAVRO.test.he5" into
// the current directory. Exit status 0 means every storage call succeeded and
// the complete file stands under its final name; 1 means nothing was changed.

#include <HE5_HdfEosDef.h>
#include <hdf5.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kProgram = "TAVRO_test";
constexpr const char *kFileName = "TAVRO.test.he5";
constexpr const char *kSwathName = "TAVRO";

constexpr std::int64_t natime = 255555;  // time steps written
constexpr std::size_t kLevels = 10;
constexpr std::size_t kMatrixSize = kLevels * kLevels;
constexpr std::size_t kAvkSize = static_cast<std::size_t>(natime) * kMatrixSize;

constexpr double kTimeFill = -7777.0;
constexpr float kMatrixFill = -8888.0f;
constexpr float kAvkFill = -9999.0f;

// A failed step; the message names it ("cannot write field AvkMatrix").
class Failure : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string &what) { throw Failure("cannot " + what); }

[[noreturn]] void fail_errno(const std::string &what) {
  const int saved = errno;
  fail(what + ": " + std::strerror(saved));
}

// Every storage call's result goes through here; the library has already
// printed its own report on standard error.
void check(herr_t status, const char *verb, const char *name) {
  if (status < 0) fail(std::string(verb) + " " + name);
}

hid_t check_id(hid_t id, const char *verb, const char *name) {
  if (id < 0) fail(std::string(verb) + " " + name);
  return id;
}

// Several HE5 prototypes take `char *` for names they only read.
char *readonly(const char *text) noexcept { return const_cast<char *>(text); }

// An HE5 identifier that is given back exactly once.
template <herr_t (*Release)(hid_t)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(hid_t id) noexcept : id_(id) {}
  Handle(Handle &&other) noexcept : id_(std::exchange(other.id_, -1)) {}
  Handle &operator=(Handle &&other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, -1);
    }
    return *this;
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() { reset(); }

  hid_t get() const noexcept { return id_; }

  // The checked release of the success path.
  herr_t release() noexcept { return Release(std::exchange(id_, -1)); }

 private:
  void reset() noexcept {
    if (id_ >= 0) Release(std::exchange(id_, -1));
  }
  hid_t id_ = -1;
};

using FileHandle = Handle<HE5_SWclose>;
using SwathHandle = Handle<HE5_SWdetach>;

// Anonymous memory for the large buffers: aligned to 2 MiB and offered to
// transparent huge pages, which cuts the page faults of filling ~100 MB by a
// factor of 512. Where the kernel refuses, ordinary pages serve.
template <class T>
class PageBuffer {
 public:
  static constexpr std::size_t kHuge = std::size_t{2} << 20;

  PageBuffer() = default;
  explicit PageBuffer(std::size_t count) : count_(count) {
    bytes_ = (count * sizeof(T) + kHuge - 1) / kHuge * kHuge;
    const std::size_t span = bytes_ + kHuge;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto *base = static_cast<unsigned char *>(raw);
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    const std::size_t head = (kHuge - address % kHuge) % kHuge;
    if (head != 0) munmap(base, head);
    munmap(base + head + bytes_, kHuge - head);
    data_ = reinterpret_cast<T *>(base + head);
    madvise(data_, bytes_, MADV_HUGEPAGE);
  }
  PageBuffer(PageBuffer &&other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        count_(std::exchange(other.count_, 0)),
        bytes_(std::exchange(other.bytes_, 0)) {}
  PageBuffer &operator=(PageBuffer &&other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      count_ = std::exchange(other.count_, 0);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  PageBuffer(const PageBuffer &) = delete;
  PageBuffer &operator=(const PageBuffer &) = delete;
  ~PageBuffer() { reset(); }

  T *data() noexcept { return data_; }
  void fill(T value) noexcept { std::fill_n(data_, count_, value); }

 private:
  void reset() noexcept {
    if (data_ != nullptr) munmap(data_, bytes_);
    data_ = nullptr;
  }
  T *data_ = nullptr;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The name of the file being written, for the signal handler to remove.
char g_staged_path[64];
volatile std::sig_atomic_t g_staged_armed = 0;

extern "C" void remove_staged_and_die(int sig) {
  if (g_staged_armed) unlink(g_staged_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_signal_handlers() {
  // Past a file-size limit, a write should fail and be reported, not kill us.
  signal(SIGXFSZ, SIG_IGN);
  for (int sig : kFatalSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // nohup and friends keep their say
    struct sigaction action {};
    action.sa_handler = remove_staged_and_die;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// The output is written under a unique name beside the final one and renamed
// over it only when complete, so a failed or interrupted run never leaves a
// partial file under the final name nor destroys the previous one.
class StagedFile {
 public:
  explicit StagedFile(const char *final_name) : final_name_(final_name) {
    // No signal between creating the file and arming its removal.
    sigset_t fatal, previous;
    sigemptyset(&fatal);
    for (int sig : kFatalSignals) sigaddset(&fatal, sig);
    sigprocmask(SIG_BLOCK, &fatal, &previous);
    std::snprintf(g_staged_path, sizeof g_staged_path, "%s.tmp.XXXXXX", final_name);
    fd_ = mkstemp(g_staged_path);
    const int saved = errno;
    if (fd_ >= 0) g_staged_armed = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    if (fd_ < 0) fail_errno(std::string("create a temporary file beside ") + final_name);
  }
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;
  ~StagedFile() {
    // Removed before disarming, so that a signal in between cannot leave it.
    if (g_staged_armed) unlink(g_staged_path);
    g_staged_armed = 0;
    close(fd_);
  }

  const char *path() const noexcept { return g_staged_path; }

  // Give the file the mode a plain create would, then move it into place.
  void commit() {
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, 0666 & ~mask) != 0) fail_errno(std::string("set the mode of ") + path());
    if (rename(path(), final_name_) != 0)
      fail_errno(std::string("rename ") + path() + " to " + final_name_);
    g_staged_armed = 0;
  }

 private:
  const char *final_name_;
  int fd_ = -1;
};

// The swath library's close leaves some HDF5 objects of the file open, so
// the file is finished only when the last of them goes. Left to the HDF5
// library's shutdown, a failing final write would be lost (the shutdown
// reports nothing, and crashes on it); done here, it is checked.
void close_leftover_objects(const char *path) {
  const ssize_t open = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
  if (open < 0) fail(std::string("list the open objects of ") + path);
  if (open == 0) return;
  std::vector<hid_t> ids(static_cast<std::size_t>(open));
  if (H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_ALL, ids.size(), ids.data()) != open)
    fail(std::string("list the open objects of ") + path);
  for (const hid_t id : ids) {
    herr_t status = -1;
    switch (H5Iget_type(id)) {
      case H5I_FILE: status = H5Fclose(id); break;
      case H5I_GROUP:
      case H5I_DATASET: status = H5Oclose(id); break;
      case H5I_DATATYPE: status = H5Tclose(id); break;
      case H5I_ATTR: status = H5Aclose(id); break;
      default: break;
    }
    check(status, "close file", path);
  }
}

void write_test_file() {
  // The test data set, filled once before the file is touched.
  float press[kLevels] = {1000.0f, 900.0f, 800.0f, 700.0f, 600.0f,
                          500.0f,  400.0f, 300.0f, 200.0f, 100.0f};
  PageBuffer<double> atime(static_cast<std::size_t>(natime));
  std::array<float, kMatrixSize> matrix;
  PageBuffer<float> amatrix(kAvkSize);
  atime.fill(kTimeFill);
  matrix.fill(kMatrixFill);
  amatrix.fill(kAvkFill);

  StagedFile staged(kFileName);

  FileHandle fid(check_id(HE5_SWopen(staged.path(), H5F_ACC_TRUNC), "open file", staged.path()));
  SwathHandle swid(check_id(HE5_SWcreate(fid.get(), kSwathName), "create swath", kSwathName));

  constexpr hsize_t dimsize_time = 1;
  constexpr hsize_t dimsize_prs = kLevels;
  check(HE5_SWdefdim(swid.get(), readonly("Unlim"), H5S_UNLIMITED), "define dimension", "Unlim");
  check(HE5_SWdefdim(swid.get(), readonly("nTime"), dimsize_time), "define dimension", "nTime");
  check(HE5_SWdefdim(swid.get(), readonly("nPrs"), dimsize_prs), "define dimension", "nPrs");

  // A chunk layout applies to the next field defined only, so each appendable
  // field follows its own.
  constexpr int chunkrank_time = 1;
  constexpr hsize_t chunk_time[chunkrank_time] = {100};
  check(HE5_SWdefchunk(swid.get(), chunkrank_time, chunk_time), "define chunking for field", "Time");
  check(HE5_SWdefgeofield(swid.get(), "Time", readonly("nTime"), readonly("Unlim"), H5T_NATIVE_DOUBLE,
                          HE5_HDFE_NOMERGE),
        "define geolocation field", "Time");
  check(HE5_SWdefgeofield(swid.get(), "Pressure", readonly("nPrs"), nullptr, H5T_NATIVE_FLOAT,
                          HE5_HDFE_NOMERGE),
        "define geolocation field", "Pressure");
  check(HE5_SWdefdatafield(swid.get(), "PressureGrid", readonly("nPrs"), nullptr, H5T_NATIVE_FLOAT,
                           HE5_HDFE_NOMERGE),
        "define data field", "PressureGrid");
  check(HE5_SWdefdatafield(swid.get(), "TestMatrix", readonly("nPrs,nPrs"), nullptr, H5T_NATIVE_FLOAT,
                           HE5_HDFE_NOMERGE),
        "define data field", "TestMatrix");

  constexpr int chunkrank_avk = 3;
  constexpr hsize_t chunk_avk[chunkrank_avk] = {100, 10, 10};
  check(HE5_SWdefchunk(swid.get(), chunkrank_avk, chunk_avk), "define chunking for field", "AvkMatrix");
  check(HE5_SWdefdatafield(swid.get(), "AvkMatrix", readonly("nTime,nPrs,nPrs"),
                           readonly("Unlim,nPrs,nPrs"), H5T_NATIVE_FLOAT, HE5_HDFE_NOMERGE),
        "define data field", "AvkMatrix");

  // Scales come after every field exists and before any write; each takes its
  // length from the fields' current size, so "nTime" holds one value.
  constexpr hsize_t nprs2 = kLevels;
  check(HE5_SWdefdimscale(swid.get(), readonly("nPrs"), nprs2, H5T_NATIVE_FLOAT, press),
        "define dimension scale", "nPrs");
  check(HE5_SWdefdimscale(swid.get(), readonly("nTime"), static_cast<hsize_t>(natime),
                          H5T_NATIVE_DOUBLE, atime.data()),
        "define dimension scale", "nTime");

  // Each write covers its whole field from the origin; the two appendable
  // fields grow along the time axis from 1 to natime steps.
  const hssize_t start[1] = {0};
  const hsize_t stride[1] = {1};
  const hsize_t count_prs[1] = {nprs2};
  check(HE5_SWwritefield(swid.get(), readonly("PressureGrid"), start, stride, count_prs, press),
        "write field", "PressureGrid");
  check(HE5_SWwritefield(swid.get(), readonly("Pressure"), start, stride, count_prs, press),
        "write field", "Pressure");
  const hsize_t count[1] = {static_cast<hsize_t>(natime)};
  check(HE5_SWwritefield(swid.get(), readonly("Time"), start, stride, count, atime.data()),
        "write field", "Time");

  const hssize_t start2[2] = {0, 0};
  const hsize_t stride2[2] = {1, 1};
  const hsize_t count2[2] = {kLevels, kLevels};
  check(HE5_SWwritefield(swid.get(), readonly("TestMatrix"), start2, stride2, count2, matrix.data()),
        "write field", "TestMatrix");

  const hssize_t start3[3] = {0, 0, 0};
  const hsize_t stride3[3] = {1, 1, 1};
  const hsize_t count3[3] = {static_cast<hsize_t>(natime), kLevels, kLevels};
  check(HE5_SWwritefield(swid.get(), readonly("AvkMatrix"), start3, stride3, count3, amatrix.data()),
        "write field", "AvkMatrix");

  check(swid.release(), "detach from swath", kSwathName);
  check(fid.release(), "close file", staged.path());
  close_leftover_objects(staged.path());
  H5close();

  staged.commit();
}

}  // namespace

int main(int, char **) {
  install_signal_handlers();
  try {
    write_test_file();
    return 0;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "%s: cannot allocate the test buffers: out of memory\n", kProgram);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
  }
  // Skip the HDF5 library's exit-time teardown: after a failed close it
  // crashes, and nothing it would write matters once the staged file is gone.
  std::fflush(stderr);
  _exit(1);
}
