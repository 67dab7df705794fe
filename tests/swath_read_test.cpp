// Reads a fresh file back through the swath library's own inquiry and read
// calls, the way a swath reader sees it.
#include <HE5_HdfEosDef.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support.hpp"

namespace tavro_test {
namespace {

// Expected length of nTime in the file. AvkMatrix holds 10 x 10 floats for each step, so reading
// it whole takes 255555 * 100 * 4 = 102222000 bytes of memory.
constexpr hsize_t kSteps = 255555;

// Casts away const because the library's name parameters are plain char pointers. The result
// points into `text`, so it must not outlive that string; a temporary, as in name("nTime"), lasts
// until the end of the full call expression.
char *name(const std::string &text) { return const_cast<char *>(text.c_str()); }

class SwathRead : public ::testing::Test {
 protected:
  // One run serves the suite. A failed run is reported by every test's
  // SetUp: a failure in here would only mark the tests skipped.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    run_ = write_or_take_file(dir_->path());
    // Leaving here keeps both ids at -1, which SetUp reports and TearDownTestSuite takes as
    // nothing to close.
    if (run_.exit_code != 0) return;
    path_ = *dir_ / kOutput;
    // Opened for writing although only read: on a read-only open the library
    // returns success from reads of the appendable fields without filling
    // the buffer.
    fid_ = HE5_SWopen(path_.c_str(), H5F_ACC_RDWR);
    if (fid_ >= 0) swid_ = HE5_SWattach(fid_, "TAVRO");
  }
  static void TearDownTestSuite() {
    // Releases in the reverse order of opening: the swath, then its file, and only then the
    // directory that holds the file.
    if (swid_ >= 0) HE5_SWdetach(swid_);
    if (fid_ >= 0) HE5_SWclose(fid_);
    dir_.reset();
  }
  void SetUp() override {
    // A fatal failure here keeps the test body from running with a bad id. The exit code comes
    // first so that a failed run shows the writer's own stderr rather than the missing swath that
    // follows from it.
    ASSERT_EQ(run_.exit_code, 0) << "the writer failed: " << run_.stderr_text;
    ASSERT_GE(swid_, 0) << "the swath could not be opened";
  }

  static std::unique_ptr<TempDir> dir_;
  static RunResult run_;
  static std::string path_;
  static hid_t fid_;
  static hid_t swid_;
};
std::unique_ptr<TempDir> SwathRead::dir_;
RunResult SwathRead::run_;
std::string SwathRead::path_;
hid_t SwathRead::fid_ = -1;
hid_t SwathRead::swid_ = -1;

TEST_F(SwathRead, OneSwathNamedTavro) {
  long size = 0;
  // The first call passes no buffer and only learns the length of the list; the second fills a
  // buffer of that size. The return value is the number of swaths, not a status.
  ASSERT_EQ(HE5_SWinqswath(path_.c_str(), nullptr, &size), 1);
  std::string list(static_cast<size_t>(size) + 1, '\0');
  ASSERT_EQ(HE5_SWinqswath(path_.c_str(), list.data(), &size), 1);
  // Compared as a C string, which stops at the first NUL; comparing the std::string itself would
  // also count the spare byte added above.
  EXPECT_STREQ(list.c_str(), "TAVRO");
}

TEST_F(SwathRead, ThreeDimensionsInDefinitionOrder) {
  char names[HE5_HDFE_DIMBUFSIZE] = {};
  hsize_t sizes[8] = {};
  ASSERT_EQ(HE5_SWinqdims(swid_, names, sizes), 3);
  EXPECT_STREQ(names, "Unlim,nTime,nPrs");
  EXPECT_EQ(sizes[0], H5S_UNLIMITED);
  EXPECT_EQ(sizes[1], 1u);  // as defined; the fields grew past it
  EXPECT_EQ(sizes[2], 10u);
}

TEST_F(SwathRead, NoDimensionMapsAndNoAttributes) {
  char buffer[HE5_HDFE_UTLBUFSIZE] = {};
  long offsets[8];
  long increments[8];
  EXPECT_EQ(HE5_SWinqmaps(swid_, buffer, offsets, increments), 0);
  long size = -1;
  // The zero expected here is a count of attributes; a failed call would return a negative value
  // and so not pass as "none".
  EXPECT_EQ(HE5_SWinqattrs(swid_, nullptr, &size), 0);
  EXPECT_EQ(HE5_SWinqgrpattrs(swid_, nullptr, &size), 0);
  EXPECT_EQ(HE5_SWinqgeogrpattrs(swid_, nullptr, &size), 0);
}

TEST_F(SwathRead, FieldListsByGroup) {
  char list[HE5_HDFE_UTLBUFSIZE] = {};
  int ranks[8] = {};
  hid_t types[8] = {};
  ASSERT_EQ(HE5_SWinqgeofields(swid_, list, ranks, types), 2);
  EXPECT_STREQ(list, "Time,Pressure");
  EXPECT_EQ(ranks[0], 1);
  EXPECT_EQ(ranks[1], 1);

  ASSERT_EQ(HE5_SWinqdatafields(swid_, list, ranks, types), 3);
  EXPECT_STREQ(list, "PressureGrid,TestMatrix,AvkMatrix");
  EXPECT_EQ(ranks[0], 1);
  EXPECT_EQ(ranks[1], 2);
  EXPECT_EQ(ranks[2], 3);
}

// What the library should report for one field. `dims` and `dimlist` are the current shape,
// `maxdimlist` the limit it may grow to, with "Unlim" where it can be extended.
struct FieldInfo {
  std::string field;
  std::vector<hsize_t> dims;
  bool is_double;
  std::string dimlist;
  std::string maxdimlist;
  std::vector<hsize_t> chunk;  // empty: not chunked
};

TEST_F(SwathRead, FieldInfoAndChunking) {
  const std::vector<FieldInfo> cases = {
      {"Time", {kSteps}, true, "nTime", "Unlim", {100}},
      {"Pressure", {10}, false, "nPrs", "nPrs", {}},
      {"PressureGrid", {10}, false, "nPrs", "nPrs", {}},
      {"TestMatrix", {10, 10}, false, "nPrs,nPrs", "nPrs,nPrs", {}},
      {"AvkMatrix", {kSteps, 10, 10}, false, "nTime,nPrs,nPrs", "Unlim,nPrs,nPrs", {100, 10, 10}},
  };
  for (const FieldInfo &c : cases) {
    SCOPED_TRACE(c.field);
    int rank = 0;
    hsize_t dims[8] = {};
    hid_t type[1] = {-1};
    char dimlist[HE5_HDFE_DIMBUFSIZE] = {};
    char maxdimlist[HE5_HDFE_DIMBUFSIZE] = {};
    ASSERT_EQ(HE5_SWfieldinfo(swid_, name(c.field), &rank, dims, type, dimlist, maxdimlist), 0);
    // Only the first `rank` entries are compared, so for AvkMatrix three of the eight slots count.
    EXPECT_EQ(std::vector<hsize_t>(dims, dims + rank), c.dims);
    EXPECT_EQ(type[0], c.is_double ? HE5T_NATIVE_DOUBLE : HE5T_NATIVE_FLOAT);
    EXPECT_EQ(dimlist, c.dimlist);
    EXPECT_EQ(maxdimlist, c.maxdimlist);

    int chunk_rank = -1;
    hsize_t chunk[8] = {};
    ASSERT_EQ(HE5_SWchunkinfo(swid_, name(c.field), &chunk_rank, chunk), 0);
    // A field that is not chunked is expected to give rank 0, which makes an empty vector here and
    // matches the empty `chunk` in the table.
    EXPECT_EQ(std::vector<hsize_t>(chunk, chunk + chunk_rank), c.chunk);

    int compcode = -1;
    int compparm[8] = {};
    ASSERT_EQ(HE5_SWcompinfo(swid_, name(c.field), &compcode, compparm), 0);
    EXPECT_EQ(compcode, HE5_HDFE_COMP_NONE);
  }
}

// Reads a whole field and counts how many elements differ from `expected`.
template <class T, class Expected>
size_t count_wrong(hid_t swid, const std::string &field, std::vector<hsize_t> dims, Expected expected) {
  size_t total = 1;
  for (hsize_t d : dims) total *= static_cast<size_t>(d);
  // Zero is not among the values the callers expect, so an element the read leaves untouched is
  // counted as wrong even when the call reports success.
  std::vector<T> values(total, T(0));
  const std::vector<hssize_t> start(dims.size(), 0);
  const std::vector<hsize_t> stride(dims.size(), 1);
  // Not an ASSERT, which needs a function returning void; after a failed read the count still goes
  // back to the caller.
  EXPECT_EQ(HE5_SWreadfield(swid, name(field), start.data(), stride.data(), dims.data(), values.data()), 0) << field;
  size_t wrong = 0;
  // `i` is the flat index, last dimension fastest. Counting gives one failure per field instead of
  // up to 25555500 for AvkMatrix.
  for (size_t i = 0; i < total; ++i) wrong += values[i] != expected(i) ? 1 : 0;
  return wrong;
}

TEST_F(SwathRead, EveryValueReadsBack) {
  // Runs from 1000 at index 0 down to 100 at index 9. These whole numbers are exact in a float, so
  // comparing with != is sound.
  const auto level = [](size_t i) { return static_cast<float>(1000.0 - 100.0 * static_cast<double>(i)); };
  EXPECT_EQ(count_wrong<double>(swid_, "Time", {kSteps}, [](size_t) { return -7777.0; }), 0u);
  EXPECT_EQ(count_wrong<float>(swid_, "Pressure", {10}, level), 0u);
  EXPECT_EQ(count_wrong<float>(swid_, "PressureGrid", {10}, level), 0u);
  EXPECT_EQ(count_wrong<float>(swid_, "TestMatrix", {10, 10}, [](size_t) { return -8888.0f; }), 0u);
  EXPECT_EQ(count_wrong<float>(swid_, "AvkMatrix", {kSteps, 10, 10}, [](size_t) { return -9999.0f; }), 0u);
}

// The library reads a scale back for every field that names the dimension,
// whatever it attached at the HDF5 level.
TEST_F(SwathRead, DimensionScalesReadBack) {
  struct Scale {
    std::string field;
    std::string dim;
  };
  for (const Scale &c : std::vector<Scale>{
           {"PressureGrid", "nPrs"}, {"TestMatrix", "nPrs"}, {"AvkMatrix", "nPrs"}, {"Pressure", "nPrs"}}) {
    SCOPED_TRACE(c.field);
    hsize_t size = 0;
    hid_t type = -1;
    float values[10] = {};
    // The call returns the size of the scale in bytes: ten 4-byte floats, 40.
    ASSERT_EQ(HE5_SWgetdimscale(swid_, name(c.field), name(c.dim), &size, &type, values), 10 * 4);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(type, HE5T_NATIVE_FLOAT);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(values[i], 1000.0f - 100.0f * static_cast<float>(i)) << i;
  }
  for (const std::string field : {"AvkMatrix", "Time"}) {
    SCOPED_TRACE(field);
    hsize_t size = 0;
    hid_t type = -1;
    double values[4] = {0, 0, 0, 0};
    // Here the return is 8 bytes, a single double: the scale has the defined nTime size of 1, not
    // the kSteps the fields grew to. The buffer has room for four so that a longer write would
    // show.
    ASSERT_EQ(HE5_SWgetdimscale(swid_, name(field), name("nTime"), &size, &type, values), 8);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(type, HE5T_NATIVE_DOUBLE);
    EXPECT_EQ(values[0], -7777.0);
    EXPECT_EQ(values[1], 0.0);  // one value, nothing past it
  }
}

}  // namespace
}  // namespace tavro_test
