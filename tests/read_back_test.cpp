// The read-back before the file takes its name: a storage library that
// reports success having made less than a healthy run's file fails the run,
// with one line naming the step and what is missing; one that makes more
// does not.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <hdf5_hl.h>

#include "hdf5_file.hpp"
#include "support.hpp"

namespace tavro_test {
namespace {

const std::string kPrevious = "the previous run's file\n";
// Preloaded shims run uninstrumented, ahead of the sanitizer runtime.
const std::string kShimAsan = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";

struct LessCase {
  const char *name;
  std::vector<std::string> env;
  std::string line;  // our one line, the whole of standard error
};

class ReadBack : public ::testing::TestWithParam<LessCase> {};

TEST_P(ReadBack, LessThanAHealthyRunFailsTheRun) {
  const LessCase &c = GetParam();
  TempDir dir;
  write_bytes(dir / kOutput, kPrevious);
  std::vector<std::string> env = {preload(TAVRO_LIBRARY_VARIANT_PATH), kShimAsan};
  env.insert(env.end(), c.env.begin(), c.env.end());
  const RunResult run = run_writer(dir.path(), {.env = env});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 1);
  // Every storage call succeeded, so no report of the library's is shown.
  EXPECT_EQ(run.stderr_text, c.line + "\n");
  EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{kOutput});
  EXPECT_TRUE(same_bytes(read_bytes(dir / kOutput), kPrevious));
}

std::vector<std::string> drop(const std::string &calls, const std::string &object) {
  return {"TAVRO_DROP_CALLS=" + calls, "TAVRO_DROP_OBJECT=" + object};
}

std::vector<std::string> edit(const std::string &from, const std::string &to) {
  return {"TAVRO_EDIT_TEXT=" + from + "|" + to};
}

const std::string kScaleNPrs = "TAVRO_test: cannot define dimension scale nPrs: the swath library left ";
const std::string kScaleNTime = "TAVRO_test: cannot define dimension scale nTime: the swath library left ";

INSTANTIATE_TEST_SUITE_P(
    Variants, ReadBack,
    ::testing::Values(
        LessCase{"PressureGridUnlabelled", drop("H5DSset_label", "/PressureGrid"),
                 kScaleNPrs + "PressureGrid without DIMENSION_LABELS"},
        LessCase{"AvkMatrixUnlabelled", drop("H5DSset_label", "/AvkMatrix"),
                 kScaleNTime + "AvkMatrix without DIMENSION_LABELS"},
        LessCase{"PressureWithoutScale", drop("H5DSattach_scale", "/Pressure"),
                 kScaleNPrs + "Pressure without the scale nPrs at dimension 0"},
        LessCase{"PressureGridWithoutScale", drop("H5DSattach_scale", "/PressureGrid"),
                 kScaleNPrs + "PressureGrid without the scale nPrs at dimension 0"},
        LessCase{"TimeWithoutScale", drop("H5DSattach_scale", "/Time"),
                 kScaleNTime + "Time without the scale nTime at dimension 0"},
        LessCase{"AvkMatrixWithoutScale", drop("H5DSattach_scale", "/AvkMatrix"),
                 kScaleNTime + "AvkMatrix without the scale nTime at dimension 0"},
        LessCase{"TimeNeverGrown", drop("H5Dextend H5Dwrite", "/Time"),
                 "TAVRO_test: cannot write field Time: the swath library stored 1 of 255555 time steps"},
        LessCase{"AvkMatrixNeverGrown", drop("H5Dextend H5Dwrite", "/AvkMatrix"),
                 "TAVRO_test: cannot write field AvkMatrix: the swath library stored 1 of 255555 time steps"},
        // Not nPrs's size: the library takes the nPrs scale's length from
        // it, and a larger one would read past the ten pressure levels.
        LessCase{"TestMatrixNeverWritten", drop("H5Dwrite", "/TestMatrix"),
                 "TAVRO_test: cannot write field TestMatrix: the swath library stored 0 of 400 bytes"},
        LessCase{"TextWithOtherDimensionSize", edit("Size=1\n", "Size=2\n"),
                 "TAVRO_test: cannot define dimension nTime: the swath library recorded nTime in its structure "
                 "text without Size=1"},
        LessCase{"TextWithOtherDimensionList", edit(R"(DimList=("nPrs","nPrs"))", R"(DimList=("nPrs","nPrx"))"),
                 "TAVRO_test: cannot define data field TestMatrix: the swath library recorded TestMatrix in its "
                 R"(structure text without DimList=("nPrs","nPrs"))"},
        LessCase{"TextWithOtherNumberType", edit("DataType=H5T_NATIVE_DOUBLE", "DataType=H5T_NATIVE_DOUBLX"),
                 "TAVRO_test: cannot define geolocation field Time: the swath library recorded Time in its "
                 "structure text without DataType=H5T_NATIVE_DOUBLE"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// A later library may attach and label more (nPrs at both dimensions of
// TestMatrix, say): the run succeeds, and its file has all that a healthy
// run's has, and the extra attachments besides.
TEST(ReadBackOfMore, MoreThanAHealthyRunIsASuccess) {
  constexpr const char *kTestMatrix = "/HDFEOS/SWATHS/TAVRO/Data Fields/TestMatrix";
  TempDir dir;
  const RunResult run = run_writer(dir.path(), {.env = {preload(TAVRO_LIBRARY_VARIANT_PATH), kShimAsan,
                                                        std::string("TAVRO_ALSO_ATTACH=") + kTestMatrix}});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stderr_text, "");
  EXPECT_EQ(list_dir(dir.path()), std::set<std::string>{kOutput});
  const std::string description = describe(dir / kOutput);
  EXPECT_EQ(first_missing(description, healthy_description()), "");
  EXPECT_NE(description, healthy_description());

  H5Id file = open_file(dir / kOutput);
  H5Id matrix = open_dataset(file.get(), kTestMatrix);
  H5Id scale = open_dataset(file.get(), "/HDFEOS/SWATHS/TAVRO/nPrs");
  for (unsigned position : {0u, 1u}) {
    SCOPED_TRACE("TestMatrix dimension " + std::to_string(position));
    EXPECT_GT(H5DSis_attached(matrix.get(), scale.get(), position), 0);
    char label[16] = {};
    EXPECT_EQ(H5DSget_label(matrix.get(), position, label, sizeof label), 4);
    EXPECT_STREQ(label, "nPrs");
  }
}

}  // namespace
}  // namespace tavro_test
