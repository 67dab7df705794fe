// Times whole runs of TAVRO_test against plain HDF5 and against the floor
// (the same bytes through write(2)), in A B A B pairs so that drift on a
// shared machine cancels, and prints the ratios of the medians.
#include <fcntl.h>
#include <hdf5.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// main reads the options, then has measure_in compare the writer with the other two programs and
// profile_calls_in split the writer's time by call, in shared memory and then in the build's
// directory. Both work in a fresh directory under the given base, start programs through run_once,
// and check the writer's file before they print a figure. Only the shared-memory and fallback
// figures are judged against targets. A failed run or check ends the whole benchmark through die.
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kBufferMiB = (255555.0 * 100 * 4 + 255555.0 * 8) / kMiB;

struct Program {
  const char *label;
  const char *path;
  std::string dir;                    // every run replaces its own previous output here
  std::vector<std::string> env = {};  // extra NAME=value entries
};

struct Sample {
  double seconds;
  double peak_mib;
};

[[noreturn]] void die(const std::string &message) {
  std::fprintf(stderr, "tavro_bench: %s\n", message.c_str());
  std::exit(1);
}

Sample run_once(const Program &program) {
  // The clock starts before fork and stops after wait4, so process creation, loading and exit all
  // count.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);  // the swath library's expected reports
    // The child leaves through _exit, since exit would also flush its copy of the parent's
    // unwritten stdout. Any status but 0, including 125 and 126 here, makes the parent stop.
    if (chdir(program.dir.c_str()) != 0) _exit(125);
    // putenv keeps the pointer it is given, so the strings must last until execl; they belong to
    // program, which outlives the call.
    for (const std::string &entry : program.env) putenv(const_cast<char *>(entry.c_str()));
    execl(program.path, program.path, static_cast<char *>(nullptr));
    _exit(126);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child; getrusage for children would give the largest peak
  // of all the runs so far.
  if (wait4(pid, &status, 0, &usage) != pid) die("wait4 failed");
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(std::string(program.label) + " failed in " + program.dir);
  // Linux gives ru_maxrss in KiB, hence the division to MiB.
  return {elapsed.count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Takes a copy because it sorts, and needs at least one value. Sorted 1, 2, 3 gives 2; sorted 1,
// 2, 3, 4 gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The swath library stamps its version on every file it writes.
std::string hdfeos_version(hid_t file) {
  const hid_t attr = H5Aopen_by_name(file, "/HDFEOS INFORMATION", "HDFEOSVersion", H5P_DEFAULT, H5P_DEFAULT);
  if (attr < 0) die("the writer's file has no HDFEOSVersion");
  const hid_t type = H5Aget_type(attr);
  std::string text(H5Tget_size(type), '\0');
  if (H5Aread(attr, type, text.data()) < 0) die("cannot read HDFEOSVersion");
  H5Tclose(type);
  H5Aclose(attr);
  // The stored string may be padded with NULs up to its fixed size; the text ends at the first
  // one, or at the full size if there is none.
  return text.substr(0, text.find('\0'));
}

// The writer's figures count only if its file is whole.
std::string check_writer_file(const std::string &path) {
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) die("cannot open " + path);
  const std::string version = hdfeos_version(file);
  const hid_t dataset = H5Dopen2(file, "/HDFEOS/SWATHS/TAVRO/Data Fields/AvkMatrix", H5P_DEFAULT);
  const hid_t space = H5Dget_space(dataset);
  hsize_t dims[3] = {0, 0, 0};
  // The rank is checked first, as dims has room for just three extents.
  if (H5Sget_simple_extent_ndims(space) != 3 || H5Sget_simple_extent_dims(space, dims, nullptr) != 3 ||
      dims[0] != 255555 || dims[1] != 10 || dims[2] != 10)
    die("AvkMatrix in " + path + " has the wrong shape");
  std::vector<float> values(255555 * 100);
  // Exact comparison works here because -9999 has an exact float representation.
  if (H5Dread(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0 ||
      std::count(values.begin(), values.end(), -9999.0f) != static_cast<long>(values.size()))
    die("AvkMatrix in " + path + " does not hold its values");
  H5Sclose(space);
  H5Dclose(dataset);
  H5Fclose(file);
  return version;
}

struct Comparison {
  double a_seconds, b_seconds, a_peak, b_peak;
};

bool g_print_samples = false;

Comparison compare(const Program &a, const Program &b, int pairs) {
  std::vector<double> a_times, b_times, a_peaks, b_peaks;
  for (int i = 0; i < pairs; ++i) {
    const Sample sa = run_once(a);
    const Sample sb = run_once(b);
    if (g_print_samples)
      std::printf("    pair %2d: %s %.3fs, %s %.3fs\n", i + 1, a.label, sa.seconds, b.label, sb.seconds);
    a_times.push_back(sa.seconds);
    b_times.push_back(sb.seconds);
    a_peaks.push_back(sa.peak_mib);
    b_peaks.push_back(sb.peak_mib);
  }
  // Times are summed up by their median, memory by the highest peak of any run.
  return {median(a_times), median(b_times), *std::max_element(a_peaks.begin(), a_peaks.end()),
          *std::max_element(b_peaks.begin(), b_peaks.end())};
}

// The file system that holds a path, as the mount table names it, with
// the device it lives on.
std::string file_system_of(const std::string &path) {
  // Mount points are listed as real paths, so symbolic links are resolved before comparing;
  // canonical throws if the path does not exist.
  const std::string target = std::filesystem::canonical(path).string();
  std::ifstream mounts("/proc/self/mountinfo");
  std::string best_point, best;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    // A varying number of optional fields follows the mount point, so the type and source are
    // found after the " - " separator, not by position.
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    tail >> type >> source;
    // A prefix counts only if it ends at a path separator: /data holds /data/x but not /database.
    // The root needs its own test, since the character after its slash is already part of a name.
    const bool inside = target == point || point == "/" ||
                        (target.rfind(point, 0) == 0 && target.size() > point.size() && target[point.size()] == '/');
    // The longest matching mount point wins. On a tie the later line does, because a later mount
    // on the same point covers the earlier one.
    if (inside && point.size() >= best_point.size()) {
      best_point = point;
      best = type + " on " + source;
    }
  }
  if (!best.empty()) return best;
  // In a chroot the mount that holds the root is not listed; the file
  // system's magic number still says what it is.
  struct statfs info {};
  if (statfs(target.c_str(), &info) != 0) return "an unknown file system";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53: return "ext2, ext3 or ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlay";
    case 0x6969: return "nfs";
    case 0x2FC12FC1: return "zfs";
    default: return "an unknown file system";
  }
}

// The targets hold for the memory-backed figures; on disk, the file
// system's own work swings the figure too much to judge it.
void report_ratio(const char *what, double ratio, double target, bool judge) {
  if (judge) {
    std::printf("  %-30s %5.2f   target %.2f or less: %s\n", what, ratio, target, ratio <= target ? "met" : "MISSED");
  } else {
    std::printf("  %-30s %5.2f\n", what, ratio);
  }
}

void measure_in(const std::string &base, const char *description, int pairs, bool judge) {
  std::string root = base + "/tavro-bench.XXXXXX";
  // mkdtemp writes the final name over the X characters in root, so the program paths must be
  // built after it.
  if (mkdtemp(root.data()) == nullptr) die("cannot make a directory in " + base);
  Program writer{"TAVRO_test", TAVRO_WRITER_PATH, root + "/tavro"};
  Program plain{"plain HDF5", TAVRO_PLAIN_PATH, root + "/plain"};
  Program floor{"floor", TAVRO_FLOOR_PATH, root + "/floor"};
  for (const Program *p : {&writer, &plain, &floor}) std::filesystem::create_directory(p->dir);

  // These runs also leave a file behind in each directory, so each timed run replaces an existing
  // output, and the check below has a file to read.
  for (const Program *p : {&writer, &plain, &floor}) run_once(*p);  // warm the page cache
  // Static, so the versions are printed for the first base directory only.
  static bool versions_shown = false;
  const std::string hdfeos = check_writer_file(writer.dir + "/TAVRO.test.he5");
  if (!versions_shown) {
    unsigned major = 0, minor = 0, release = 0;
    H5get_libversion(&major, &minor, &release);
    std::printf("libraries: HDF5 %u.%u.%u, HDF-EOS5 %s (as stamped in the writer's file)\n", major, minor, release,
                hdfeos.c_str());
    versions_shown = true;
  }

  // The writer is timed afresh beside each rival, so each ratio compares runs from the same
  // stretch of time.
  const Comparison vs_plain = compare(writer, plain, pairs);
  const Comparison vs_floor = compare(writer, floor, pairs);
  // The last timed run's file is checked too, before the directory goes.
  check_writer_file(writer.dir + "/TAVRO.test.he5");
  std::filesystem::remove_all(root);

  std::printf("\nin %s (%s; %s), %d pairs each\n", base.c_str(), description, file_system_of(base).c_str(), pairs);
  std::printf("  %-30s %8s %12s\n", "", "median", "peak RSS");
  std::printf("  %-30s %7.3fs %8.1f MiB\n", "TAVRO_test  (vs plain HDF5)", vs_plain.a_seconds, vs_plain.a_peak);
  std::printf("  %-30s %7.3fs %8.1f MiB\n", "plain HDF5", vs_plain.b_seconds, vs_plain.b_peak);
  std::printf("  %-30s %7.3fs %8.1f MiB\n", "TAVRO_test  (vs floor)", vs_floor.a_seconds, vs_floor.a_peak);
  std::printf("  %-30s %7.3fs %8.1f MiB\n", "floor (write(2), fsync)", vs_floor.b_seconds, vs_floor.b_peak);
  report_ratio("TAVRO_test / plain HDF5", vs_plain.a_seconds / vs_plain.b_seconds, 0.90, judge);
  report_ratio("TAVRO_test / floor", vs_floor.a_seconds / vs_floor.b_seconds, 2.00, judge);
  // Uses the higher of the writer's two peaks; 1.35 times 99.4 MiB allows about 134 MiB.
  report_ratio("TAVRO_test peak RSS / buffers", std::max(vs_plain.a_peak, vs_floor.a_peak) / kBufferMiB, 1.35, judge);
}

// The timing shim, copied where the dynamic loader can take it: it splits
// LD_PRELOAD at spaces and colons, which the build's path may have.
bool g_shim_copied = false;

const std::string &preloadable_shim() {
  // The initialiser runs once, on the first call; later calls return the same path. The flag tells
  // main that there is a copy to remove.
  static const std::string copy = [] {
    g_shim_copied = true;
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavro-shim.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) die("cannot make a directory for the timing shim");
    const std::string path = dir + "/" + std::filesystem::path(TAVRO_CALL_TIMES_PATH).filename().string();
    std::filesystem::copy_file(TAVRO_CALL_TIMES_PATH, path);
    return path;
  }();
  return copy;
}

// Where the writer's time goes: each storage call timed by a preloaded
// shim, the median over several runs.
void profile_calls_in(const std::string &base, int runs, bool judge) {
  std::string root = base + "/tavro-profile.XXXXXX";
  if (mkdtemp(root.data()) == nullptr) die("cannot make a directory in " + base);
  const std::string times = root + "/times.txt";
  Program writer{
      "TAVRO_test", TAVRO_WRITER_PATH, root, {"LD_PRELOAD=" + preloadable_shim(), "TAVRO_CALL_TIMES=" + times}};
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> seconds;
  std::vector<double> totals;
  // It also leaves an output in place, so the timed runs all rename over a previous file.
  run_once(writer);  // warm the page cache
  for (int i = 0; i < runs; ++i) {
    const Sample sample = run_once(writer);
    totals.push_back(sample.seconds);
    std::map<std::string, double> run;
    std::ifstream in(times);
    double t = 0;
    std::string name;
    // The number is read first, then the tab is skipped and the rest of the line is the name,
    // spaces included.
    while (in >> t && std::getline(in >> std::ws, name)) {
      if (!run.count(name) && i == 0) order.push_back(name);
      // A name that occurs several times in a run, such as the fsync label, is added up first, so
      // the median is over per-run totals.
      run[name] += t;
    }
    for (const auto &[call, value] : run) seconds[call].push_back(value);
  }
  check_writer_file(root + "/TAVRO.test.he5");
  std::filesystem::remove_all(root);

  const double total = median(totals);
  std::printf("\nwhere the writer's time goes in %s, median of %d runs (whole run %.3fs)\n", base.c_str(), runs, total);
  double shown = 0;
  double small = 0;
  double read_back = -1;
  for (const std::string &call : order) {
    const double m = median(seconds[call]);
    shown += m;
    const bool is_read_back = call == "read-back of the finished file";
    if (is_read_back) read_back = m;
    // Short calls are pooled into one line, except the read-back, whose share is judged below and
    // is printed however small.
    if (m < 0.001 && !is_read_back) {
      small += m;
      continue;
    }
    std::printf("  %-40s %7.1f ms %5.1f%%\n", call.c_str(), m * 1e3, 100 * m / total);
  }
  std::printf("  %-40s %7.1f ms %5.1f%%\n", "every other call, under 1 ms each", small * 1e3, 100 * small / total);
  // What the shim did not time: the loader's work, the process exit and the writer's own code
  // between calls. It is the median run less the sum of the per-call medians, so an estimate.
  std::printf("  %-40s %7.1f ms %5.1f%%\n", "process exit and the rest", (total - shown) * 1e3,
              100 * (total - shown) / total);
  // Still -1 means that no entry had the read-back's label, so there is no share to judge; the
  // label must match the one in the shim.
  if (read_back < 0) die("the timing shim saw no read-back of the finished file");
  if (judge)
    std::printf("  %-40s %7.1f%%   target under 2%%: %s\n", "read-back's share of the whole run",
                100 * read_back / total, read_back / total < 0.02 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char **argv) {
  int pairs = 11;
  bool on_disk = true;
  for (int i = 1; i < argc; ++i) {
    // As the last argument, --pairs has no value to take and falls through to the usage message.
    if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
      pairs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-disk") == 0) {
      on_disk = false;
    } else if (std::strcmp(argv[i], "--samples") == 0) {
      g_print_samples = true;
    } else {
      std::fprintf(stderr, "usage: tavro_bench [--pairs N (9 or more)] [--no-disk] [--samples]\n");
      return 2;
    }
  }
  // atoi gives 0 for text that is not a number, so such input is refused here too.
  if (pairs < 9) die("--pairs needs 9 or more");

  std::printf("TAVRO_test benchmark: median wall time of whole processes; buffers %.1f MiB\n", kBufferMiB);
  struct stat info {};
  // Shared memory is used only if it exists, is a directory and can be written.
  if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK) == 0) {
    measure_in("/dev/shm", "memory-backed: the writer's own work", pairs, true);
    profile_calls_in("/dev/shm", pairs, true);
  } else {
    const char *tmp = std::getenv("TMPDIR");
    measure_in(tmp != nullptr ? tmp : "/tmp", "no /dev/shm here", pairs, true);
  }
  // On disk: the build's own file system, where the writer's sync of about
  // 104 MB is paid in full, as is the floor's.
  if (on_disk) {
    const std::string build = std::filesystem::path(TAVRO_WRITER_PATH).parent_path().string();
    // With judge false the ratios are printed without a target.
    measure_in(build, "the build's file system", pairs, false);
    profile_calls_in(build, pairs, false);
  }
  std::error_code ignored;
  // Without the flag, asking for the path would make the copy just to delete it. The parent is the
  // directory made for the shim, and a failed removal does not change the exit status.
  if (g_shim_copied) std::filesystem::remove_all(std::filesystem::path(preloadable_shim()).parent_path(), ignored);
  return 0;
}
