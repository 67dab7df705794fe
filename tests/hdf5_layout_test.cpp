// Reads a fresh file back with plain HDF5 calls and checks every dataset,
// its layout and its values against numbers computed here.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <hdf5_hl.h>

#include <memory>
#include <set>

#include "hdf5_file.hpp"
#include "support.hpp"

namespace tavro_test {
namespace {

constexpr hsize_t kSteps = 255555;
constexpr const char *kSwath = "/HDFEOS/SWATHS/TAVRO";
// Ends in a slash so that a field name can be appended directly.
const std::string kData = std::string(kSwath) + "/Data Fields/";
const std::string kGeo = std::string(kSwath) + "/Geolocation Fields/";

// Pressure level i, highest pressure first.
double level(size_t i) { return 1000.0 - 100.0 * static_cast<double>(i); }

// Shares one read-only open file among the tests, which makes the members static. Tests must not
// depend on each other's order or change this state.
class Hdf5Layout : public ::testing::Test {
 protected:
  // One run serves the suite. A failed run is reported by every test's
  // SetUp: a failure in here would only mark the tests skipped.
  static void SetUpTestSuite() {
    // The directory comes first because the run puts its output there, and it has to outlive the
    // open file.
    dir_ = std::make_unique<TempDir>();
    run_ = write_or_take_file(dir_->path());
    // Stays null after a failed run, which is what SetUp checks.
    if (run_.exit_code == 0) file_ = std::make_unique<H5Id>(open_file(*dir_ / kOutput));
  }
  // A fatal failure here keeps the test body from running, so file() can dereference file_ without
  // a check.
  void SetUp() override { ASSERT_TRUE(file_) << "the writer failed: " << run_.stderr_text; }
  static void TearDownTestSuite() {
    // Closes the file before its directory goes away.
    file_.reset();
    dir_.reset();
  }
  hid_t file() const { return file_->get(); }

  static std::unique_ptr<TempDir> dir_;
  static RunResult run_;
  static std::unique_ptr<H5Id> file_;
};
std::unique_ptr<TempDir> Hdf5Layout::dir_;
RunResult Hdf5Layout::run_;
std::unique_ptr<H5Id> Hdf5Layout::file_;

// One dataset's expected form. The index given to expected is the flat position in row-major
// order, and as a plain function pointer it takes only lambdas without captures.
struct FieldCase {
  std::string path;
  size_t type_size;
  std::vector<hsize_t> dims;
  std::vector<hsize_t> maxdims;
  std::vector<hsize_t> chunk;
  double (*expected)(size_t index);
};

// An empty chunk stands for a dataset that is not chunked, and a fixed dimension repeats its size
// in maxdims. level depends on the index, so it serves only the one-dimensional datasets of 10,
// where it runs from 1000 down to 100.
std::vector<FieldCase> field_cases() {
  // A table, a dataset to a row.
  // clang-format off
  return {
      {kGeo + "Time", 8, {kSteps}, {H5S_UNLIMITED}, {100}, [](size_t) { return -7777.0; }},
      {kGeo + "Pressure", 4, {10}, {10}, {}, level},
      {kData + "PressureGrid", 4, {10}, {10}, {}, level},
      {kData + "TestMatrix", 4, {10, 10}, {10, 10}, {}, [](size_t) { return -8888.0; }},
      {kData + "AvkMatrix", 4, {kSteps, 10, 10}, {H5S_UNLIMITED, 10, 10}, {100, 10, 10},
       [](size_t) { return -9999.0; }},
      {std::string(kSwath) + "/nPrs", 4, {10}, {10}, {}, level},
      {std::string(kSwath) + "/nTime", 8, {1}, {1}, {}, [](size_t) { return -7777.0; }},
  };
  // clang-format on
}

TEST_F(Hdf5Layout, EveryFieldHasItsShapeLayoutAndValues) {
  for (const FieldCase &field : field_cases()) {
    SCOPED_TRACE(field.path);
    H5Id dataset = open_dataset(file(), field.path);
    const DatasetShape shape = shape_of(dataset.get());
    EXPECT_EQ(shape.type_class, H5T_FLOAT);
    EXPECT_EQ(shape.type_size, field.type_size);
    // The writing machine's own order: the writer stores its native types.
    EXPECT_EQ(shape.type_order, file_is_big_endian() ? H5T_ORDER_BE : H5T_ORDER_LE);
    EXPECT_EQ(shape.dims, field.dims);
    EXPECT_EQ(shape.maxdims, field.maxdims);
    EXPECT_EQ(shape.chunk, field.chunk);
    EXPECT_EQ(shape.filters, 0);

    // With the default fill value, elements that were never written would read as 0. The -7777,
    // -8888 and -9999 checked below must therefore be real data and not a fill value set by the
    // writer.
    H5Id plist(H5Dget_create_plist(dataset.get()), H5Pclose);
    H5D_fill_value_t fill = H5D_FILL_VALUE_ERROR;
    ASSERT_GE(H5Pfill_value_defined(plist.get(), &fill), 0);
    EXPECT_EQ(fill, H5D_FILL_VALUE_DEFAULT);

    const std::vector<double> values = read_values(dataset.get());
    // The product of the dimensions, 255555 * 10 * 10 = 25555500 for AvkMatrix.
    size_t expected_count = 1;
    for (hsize_t d : field.dims) expected_count *= static_cast<size_t>(d);
    ASSERT_EQ(values.size(), expected_count);
    // Reports the first wrong value and then a total, since a failure per element could mean
    // millions of messages.
    size_t wrong = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      // Exact comparison works because the expected values are whole numbers small enough for a
      // float to hold exactly.
      if (values[i] != field.expected(i)) {
        if (wrong == 0) ADD_FAILURE() << "first wrong value at " << i << ": " << values[i];
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// The comparison includes order. list_objects goes by name and finishes a group's contents before
// its next sibling, so "/HDFEOS INFORMATION" follows the whole "/HDFEOS" tree, and "nPrs" follows
// the capitalised groups. A new object belongs at its sorted place.
TEST_F(Hdf5Layout, FileHoldsTheSwathAndNothingElse) {
  const std::vector<std::string> expected = {
      "G /",
      "G /HDFEOS",
      "G /HDFEOS/ADDITIONAL",
      "G /HDFEOS/ADDITIONAL/FILE_ATTRIBUTES",
      "G /HDFEOS/SWATHS",
      "G /HDFEOS/SWATHS/TAVRO",
      "G /HDFEOS/SWATHS/TAVRO/Data Fields",
      "D /HDFEOS/SWATHS/TAVRO/Data Fields/AvkMatrix",
      "D /HDFEOS/SWATHS/TAVRO/Data Fields/PressureGrid",
      "D /HDFEOS/SWATHS/TAVRO/Data Fields/TestMatrix",
      "G /HDFEOS/SWATHS/TAVRO/Geolocation Fields",
      "D /HDFEOS/SWATHS/TAVRO/Geolocation Fields/Pressure",
      "D /HDFEOS/SWATHS/TAVRO/Geolocation Fields/Time",
      "D /HDFEOS/SWATHS/TAVRO/nPrs",
      "D /HDFEOS/SWATHS/TAVRO/nTime",
      "G /HDFEOS INFORMATION",
      "D /HDFEOS INFORMATION/StructMetadata.0",
  };
  EXPECT_EQ(list_objects(file()), expected);
}

// The only attributes are the swath library's version stamp and the
// dimension-scale bookkeeping; the writer adds none of its own.
TEST_F(Hdf5Layout, OnlyBookkeepingAttributes) {
  using Names = std::vector<std::string>;
  // The names must be listed alphabetically, as attribute_names returns them. CLASS, NAME and
  // REFERENCE_LIST mark a scale that is in use, while DIMENSION_LIST sits on the field it is
  // attached to.
  const std::vector<std::pair<std::string, Names>> cases = {
      {"/", {}},
      {"/HDFEOS", {}},
      {"/HDFEOS/ADDITIONAL/FILE_ATTRIBUTES", {}},
      {kSwath, {}},
      {kData + "AvkMatrix", {"DIMENSION_LABELS", "DIMENSION_LIST"}},
      {kData + "PressureGrid", {"DIMENSION_LABELS", "DIMENSION_LIST"}},
      {kData + "TestMatrix", {}},
      {kGeo + "Pressure", {"DIMENSION_LIST"}},
      {kGeo + "Time", {"DIMENSION_LIST"}},
      {std::string(kSwath) + "/nPrs", {"CLASS", "NAME", "REFERENCE_LIST"}},
      {std::string(kSwath) + "/nTime", {"CLASS", "NAME", "REFERENCE_LIST"}},
      {"/HDFEOS INFORMATION", {"HDFEOSVersion"}},
      {"/HDFEOS INFORMATION/StructMetadata.0", {}},
  };
  for (const auto &[path, names] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(attribute_names(file(), path), names);
  }
}

// Where the swath library attaches each scale, as it does it: "nPrs" only to
// the one-dimensional fields, "nTime" at position 0 of both time fields.
TEST_F(Hdf5Layout, ScalesAreAttachedWhereTheLibraryPutsThem) {
  H5Id nprs = open_dataset(file(), std::string(kSwath) + "/nPrs");
  H5Id ntime = open_dataset(file(), std::string(kSwath) + "/nTime");
  // H5DSis_scale answers 0 for an ordinary dataset and a negative number on error, so only a
  // positive result passes.
  EXPECT_GT(H5DSis_scale(nprs.get()), 0);
  EXPECT_GT(H5DSis_scale(ntime.get()), 0);

  // One dimension of one field, with the scales expected there. A field needs a row for each of
  // its dimensions, so AvkMatrix has three.
  struct Attachment {
    std::string field;
    unsigned position;
    bool nprs;
    bool ntime;
  };
  const std::vector<Attachment> cases = {
      {kData + "PressureGrid", 0, true, false}, {kGeo + "Pressure", 0, true, false},
      {kData + "TestMatrix", 0, false, false},  {kData + "TestMatrix", 1, false, false},
      {kData + "AvkMatrix", 0, false, true},    {kData + "AvkMatrix", 1, false, false},
      {kData + "AvkMatrix", 2, false, false},   {kGeo + "Time", 0, false, true},
  };
  for (const Attachment &c : cases) {
    SCOPED_TRACE(c.field + " position " + std::to_string(c.position));
    H5Id field = open_dataset(file(), c.field);
    // Compared with exactly 1 or 0, so a negative error result fails in both cases and is not
    // mistaken for true.
    EXPECT_EQ(H5DSis_attached(field.get(), nprs.get(), c.position), c.nprs ? 1 : 0);
    EXPECT_EQ(H5DSis_attached(field.get(), ntime.get(), c.position), c.ntime ? 1 : 0);
  }
}

}  // namespace
}  // namespace tavro_test
