// A small reader built on plain HDF5 calls only, independent of the swath
// library that wrote the file.
#pragma once

#include <hdf5.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavro_test {

// Owns one HDF5 identifier.
class H5Id {
 public:
  using Closer = herr_t (*)(hid_t);
  H5Id() = default;
  H5Id(hid_t id, Closer closer) : id_(id), closer_(closer) {}
  H5Id(H5Id &&other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)), closer_(other.closer_) {}
  H5Id &operator=(H5Id &&other) noexcept {
    std::swap(id_, other.id_);
    std::swap(closer_, other.closer_);
    return *this;
  }
  H5Id(const H5Id &) = delete;
  H5Id &operator=(const H5Id &) = delete;
  ~H5Id() {
    if (id_ >= 0 && closer_ != nullptr) closer_(id_);
  }
  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }

 private:
  hid_t id_ = H5I_INVALID_HID;
  Closer closer_ = nullptr;
};

H5Id open_file(const std::string &path);
H5Id open_dataset(hid_t file, const std::string &path, hid_t access = H5P_DEFAULT);

struct DatasetShape {
  std::vector<hsize_t> dims;
  std::vector<hsize_t> maxdims;
  std::vector<hsize_t> chunk;  // empty when not chunked
  int filters = -1;
  H5T_class_t type_class = H5T_NO_CLASS;
  size_t type_size = 0;
  H5T_order_t type_order = H5T_ORDER_ERROR;
};

DatasetShape shape_of(hid_t dataset);

// Every element of a floating-point dataset, read as double.
std::vector<double> read_values(hid_t dataset);

// How a dataset differs from `count` elements that all equal `value`; ""
// when it holds exactly that.
std::string differs_from_all(hid_t dataset, size_t count, double value);

// Paths of every group and dataset in the file, with "G " or "D " in front.
std::vector<std::string> list_objects(hid_t file);

// Names of the attributes on an object.
std::vector<std::string> attribute_names(hid_t file, const std::string &path);

// A canonical text of everything in the file that a reader can see, a fact
// a line: objects, shapes, layouts, attribute names, each dimension's label
// and scales, the structure text and, with `with_values`, a count of each
// distinct value.
std::string describe(const std::string &path, bool with_values = true);

// What a plain run with no arguments writes, described once per process.
const std::string &healthy_description();

// The first fact of `healthy` that `got` lacks, "" when it lacks none: a
// file may hold more than a healthy run's (a later library may attach
// more scales), never less.
std::string first_missing(const std::string &got, const std::string &healthy);

}  // namespace tavro_test
