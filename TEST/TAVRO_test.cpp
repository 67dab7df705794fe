// TAVRO_test: writes the synthetic HDF-EOS5 swath file "TAVRO.test.he5" into
// the current directory. Exit status 0 means every storage call succeeded,
// the finished file read back whole, and it stands, on disk, under its
// final name; 1 means nothing was changed; 2 means the complete file is in
// place but its name may not survive a power cut.

#include <HE5_HdfEosDef.h>
#include <hdf5.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "handle.hpp"
#include "page_buffer.hpp"
#include "read_back.hpp"
#include "run_guard.hpp"

namespace {

using tavro::DatasetHandle;
using tavro::PageBuffer;
using tavro::storage_call;

constexpr const char *kFileName = "TAVRO.test.he5";
constexpr const char *kSwathName = "TAVRO";

// TAVRO_TIME_STEPS gives a small twin of the file, for the readers'
// reproducers; the release build never sets it.
#ifdef TAVRO_TIME_STEPS
constexpr std::int64_t natime = TAVRO_TIME_STEPS;
static_assert(natime >= 1, "the time axis grows from 1 step");
#else
constexpr std::int64_t natime = 255555;  // time steps written
#endif
constexpr std::size_t kLevels = 10;
constexpr std::size_t kMatrixSize = kLevels * kLevels;
constexpr std::size_t kAvkSize = static_cast<std::size_t>(natime) * kMatrixSize;

constexpr double kTimeFill = -7777.0;
constexpr float kMatrixFill = -8888.0f;
constexpr float kAvkFill = -9999.0f;

// What a healthy run of the swath library leaves, read back before the
// file takes its name. The scales are attached and labelled only where
// this library does it, and take their length from the fields' size at
// definition, before the time axis grows.
using tavro::NumberType;
constexpr hsize_t kSteps = static_cast<hsize_t>(natime);
constexpr hsize_t kUnlimited = H5S_UNLIMITED;
constexpr tavro::Dimension kDimensions[] = {{"Unlim", kUnlimited}, {"nTime", 1}, {"nPrs", kLevels}};
// A table, a field to a row.
// clang-format off
constexpr tavro::Field kFields[] = {
    {"define geolocation field", "Geolocation Fields", "Time", NumberType::kDouble, "nTime", "Unlim", 1,
     {kSteps}, {kUnlimited}},
    {"define geolocation field", "Geolocation Fields", "Pressure", NumberType::kFloat, "nPrs", nullptr, 1,
     {kLevels}, {kLevels}},
    {"define data field", "Data Fields", "PressureGrid", NumberType::kFloat, "nPrs", nullptr, 1, {kLevels},
     {kLevels}},
    {"define data field", "Data Fields", "TestMatrix", NumberType::kFloat, "nPrs,nPrs", nullptr, 2,
     {kLevels, kLevels}, {kLevels, kLevels}},
    {"define data field", "Data Fields", "AvkMatrix", NumberType::kFloat, "nTime,nPrs,nPrs", "Unlim,nPrs,nPrs", 3,
     {kSteps, kLevels, kLevels}, {kUnlimited, kLevels, kLevels}},
};
// clang-format on
constexpr tavro::Scale kScales[] = {{"nPrs", NumberType::kFloat, kLevels}, {"nTime", NumberType::kDouble, 1}};
constexpr tavro::AtDimension kAttachments[] = {
    {"PressureGrid", 0, "nPrs"}, {"Pressure", 0, "nPrs"}, {"AvkMatrix", 0, "nTime"}, {"Time", 0, "nTime"}};
constexpr tavro::AtDimension kLabels[] = {{"PressureGrid", 0, "nPrs"}, {"AvkMatrix", 0, "nTime"}};
constexpr tavro::HealthyFile kHealthyFile{kSwathName, kDimensions, kFields, kScales, kAttachments, kLabels};

// Several HE5 prototypes take `char *` for names they only read.
char *readonly(const char *text) noexcept { return const_cast<char *>(text); }

using FileHandle = tavro::Handle<HE5_SWclose>;
using SwathHandle = tavro::Handle<HE5_SWdetach>;

// The swath library's close leaves some HDF5 objects of the file open, so
// the file is finished only when the last of them goes. Left to the HDF5
// library's shutdown, a failing final write would be lost (the shutdown
// reports nothing, and crashes on it); done here, it is checked.
void close_leftover_objects(const char *path) {
  const ssize_t open = storage_call("list the open objects of", path, H5Fget_obj_count, H5F_OBJ_ALL, H5F_OBJ_ALL);
  if (open == 0) return;
  std::vector<hid_t> ids(static_cast<std::size_t>(open));
  if (storage_call("list the open objects of", path, H5Fget_obj_ids, H5F_OBJ_ALL, H5F_OBJ_ALL, ids.size(),
                   ids.data()) != open)
    tavro::fail(std::string("list the open objects of ") + path);
  for (const hid_t id : ids) {
    switch (H5Iget_type(id)) {
      case H5I_FILE: storage_call("close file", path, H5Fclose, id); break;
      case H5I_GROUP:
      case H5I_DATASET: storage_call("close file", path, H5Oclose, id); break;
      case H5I_DATATYPE: storage_call("close file", path, H5Tclose, id); break;
      case H5I_ATTR: storage_call("close file", path, H5Aclose, id); break;
      default: tavro::fail(std::string("close file ") + path);
    }
  }
}

// The swath library creates the file allowing HDF5's newest format, which
// older readers, and readers that implement the format themselves, cannot
// open. Everything made from here on keeps to HDF5 1.8's format; the
// superblock and the structure text, which the open itself made, are
// brought down to it now.
void use_the_oldest_readable_format(hid_t fid, const char *path) {
  constexpr const char *kVerb = "set the file format of";
  hid_t file = -1;
  hid_t group = -1;
  storage_call(kVerb, path, HE5_EHidinfo, fid, &file, &group);
  storage_call(kVerb, path, H5Fset_libver_bounds, file, H5F_LIBVER_EARLIEST, H5F_LIBVER_V18);
  storage_call(kVerb, path, H5Fformat_convert, file);
  DatasetHandle metadata(
      storage_call(kVerb, path, H5Dopen2, file, "/HDFEOS INFORMATION/StructMetadata.0", H5P_DEFAULT));
  storage_call(kVerb, path, H5Dformat_convert, metadata.get());
  metadata.release(kVerb, path);
}

void write_test_file() {
  // The test data set, filled once before the file is touched.
  float press[kLevels] = {1000.0f, 900.0f, 800.0f, 700.0f, 600.0f, 500.0f, 400.0f, 300.0f, 200.0f, 100.0f};
  PageBuffer<double> atime(static_cast<std::size_t>(natime));
  std::array<float, kMatrixSize> matrix;
  PageBuffer<float> amatrix(kAvkSize);
  atime.fill(kTimeFill);
  matrix.fill(kMatrixFill);
  amatrix.fill(kAvkFill);

  tavro::StagedFile staged(kFileName);

  tavro::start_storage_library();
  FileHandle fid(storage_call("open file", staged.path(), HE5_SWopen, staged.path(), H5F_ACC_TRUNC));
  use_the_oldest_readable_format(fid.get(), staged.path());
  SwathHandle swid(storage_call("create swath", kSwathName, HE5_SWcreate, fid.get(), kSwathName));

  constexpr hsize_t dimsize_time = 1;
  constexpr hsize_t dimsize_prs = kLevels;
  storage_call("define dimension", "Unlim", HE5_SWdefdim, swid.get(), readonly("Unlim"), H5S_UNLIMITED);
  storage_call("define dimension", "nTime", HE5_SWdefdim, swid.get(), readonly("nTime"), dimsize_time);
  storage_call("define dimension", "nPrs", HE5_SWdefdim, swid.get(), readonly("nPrs"), dimsize_prs);

  // A chunk layout applies to the next field defined only, so each appendable
  // field follows its own.
  constexpr int chunkrank_time = 1;
  constexpr hsize_t chunk_time[chunkrank_time] = {100};
  storage_call("define chunking for field", "Time", HE5_SWdefchunk, swid.get(), chunkrank_time, chunk_time);
  storage_call("define geolocation field", "Time", HE5_SWdefgeofield, swid.get(), "Time", readonly("nTime"),
               readonly("Unlim"), H5T_NATIVE_DOUBLE, HE5_HDFE_NOMERGE);
  storage_call("define geolocation field", "Pressure", HE5_SWdefgeofield, swid.get(), "Pressure", readonly("nPrs"),
               nullptr, H5T_NATIVE_FLOAT, HE5_HDFE_NOMERGE);
  storage_call("define data field", "PressureGrid", HE5_SWdefdatafield, swid.get(), "PressureGrid", readonly("nPrs"),
               nullptr, H5T_NATIVE_FLOAT, HE5_HDFE_NOMERGE);
  storage_call("define data field", "TestMatrix", HE5_SWdefdatafield, swid.get(), "TestMatrix", readonly("nPrs,nPrs"),
               nullptr, H5T_NATIVE_FLOAT, HE5_HDFE_NOMERGE);

  constexpr int chunkrank_avk = 3;
  constexpr hsize_t chunk_avk[chunkrank_avk] = {100, 10, 10};
  storage_call("define chunking for field", "AvkMatrix", HE5_SWdefchunk, swid.get(), chunkrank_avk, chunk_avk);
  storage_call("define data field", "AvkMatrix", HE5_SWdefdatafield, swid.get(), "AvkMatrix",
               readonly("nTime,nPrs,nPrs"), readonly("Unlim,nPrs,nPrs"), H5T_NATIVE_FLOAT, HE5_HDFE_NOMERGE);

  // Scales come after every field exists and before any write; each takes its
  // length from the fields' current size, so "nTime" holds one value.
  constexpr hsize_t nprs2 = kLevels;
  storage_call("define dimension scale", "nPrs", HE5_SWdefdimscale, swid.get(), readonly("nPrs"), nprs2,
               H5T_NATIVE_FLOAT, press);
  storage_call("define dimension scale", "nTime", HE5_SWdefdimscale, swid.get(), readonly("nTime"),
               static_cast<hsize_t>(natime), H5T_NATIVE_DOUBLE, atime.data());

  // Each write covers its whole field from the origin; the two appendable
  // fields grow along the time axis from 1 to natime steps.
  const hssize_t start[1] = {0};
  const hsize_t stride[1] = {1};
  const hsize_t count_prs[1] = {nprs2};
  storage_call("write field", "PressureGrid", HE5_SWwritefield, swid.get(), readonly("PressureGrid"), start, stride,
               count_prs, press);
  storage_call("write field", "Pressure", HE5_SWwritefield, swid.get(), readonly("Pressure"), start, stride, count_prs,
               press);
  const hsize_t count[1] = {static_cast<hsize_t>(natime)};
  storage_call("write field", "Time", HE5_SWwritefield, swid.get(), readonly("Time"), start, stride, count,
               atime.data());

  const hssize_t start2[2] = {0, 0};
  const hsize_t stride2[2] = {1, 1};
  const hsize_t count2[2] = {kLevels, kLevels};
  storage_call("write field", "TestMatrix", HE5_SWwritefield, swid.get(), readonly("TestMatrix"), start2, stride2,
               count2, matrix.data());

  const hssize_t start3[3] = {0, 0, 0};
  const hsize_t stride3[3] = {1, 1, 1};
  const hsize_t count3[3] = {static_cast<hsize_t>(natime), kLevels, kLevels};
  storage_call("write field", "AvkMatrix", HE5_SWwritefield, swid.get(), readonly("AvkMatrix"), start3, stride3, count3,
               amatrix.data());

  swid.release("detach from swath", kSwathName);
  fid.release("close file", staged.path());
  close_leftover_objects(staged.path());
  tavro::read_back(staged.path(), kHealthyFile);
  storage_call("close the storage library for", staged.path(), H5close);

  staged.commit();
}

}  // namespace

int main(int, char **) {
  int status = tavro::kFailed;
  try {
    tavro::install_run_guard();
    write_test_file();
    return 0;
  } catch (const tavro::Failure &failure) {
    tavro::report_failure(failure.what());
    status = failure.status();
  } catch (const std::bad_alloc &) {
    tavro::report_failure("cannot allocate the test buffers: out of memory");
  } catch (const std::exception &error) {
    tavro::report_failure(error.what());
  }
  // Skip the HDF5 library's exit-time teardown: after a failed close it
  // crashes, and nothing it would write matters once the staged file is gone.
  _exit(status);
}
