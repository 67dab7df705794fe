#include "hdf5_file.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace tavro_test {

H5Id open_file(const std::string &path) {
  H5Id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.valid()) throw std::runtime_error("cannot open " + path);
  return file;
}

H5Id open_dataset(hid_t file, const std::string &path) {
  H5Id dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
  if (!dataset.valid()) throw std::runtime_error("cannot open dataset " + path);
  return dataset;
}

DatasetShape shape_of(hid_t dataset) {
  DatasetShape shape;
  H5Id space(H5Dget_space(dataset), H5Sclose);
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) throw std::runtime_error("cannot read dataspace");
  shape.dims.resize(static_cast<size_t>(rank));
  shape.maxdims.resize(static_cast<size_t>(rank));
  H5Sget_simple_extent_dims(space.get(), shape.dims.data(), shape.maxdims.data());

  H5Id plist(H5Dget_create_plist(dataset), H5Pclose);
  if (H5Pget_layout(plist.get()) == H5D_CHUNKED) {
    shape.chunk.resize(static_cast<size_t>(rank));
    H5Pget_chunk(plist.get(), rank, shape.chunk.data());
  }
  shape.filters = H5Pget_nfilters(plist.get());

  H5Id type(H5Dget_type(dataset), H5Tclose);
  shape.type_class = H5Tget_class(type.get());
  shape.type_size = H5Tget_size(type.get());
  return shape;
}

std::vector<double> read_values(hid_t dataset) {
  H5Id space(H5Dget_space(dataset), H5Sclose);
  const hssize_t n = H5Sget_simple_extent_npoints(space.get());
  if (n < 0) throw std::runtime_error("cannot size dataset");
  std::vector<double> values(static_cast<size_t>(n));
  if (H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
    throw std::runtime_error("cannot read dataset");
  return values;
}

std::string differs_from_all(hid_t dataset, size_t count, double value) {
  const std::vector<double> values = read_values(dataset);
  const auto equal = static_cast<size_t>(std::count(values.begin(), values.end(), value));
  if (values.size() == count && equal == count) return "";
  std::ostringstream out;
  out << values.size() << " values, " << equal << " of them " << value << ", where " << count << " were written";
  return out.str();
}

namespace {

// HDF5 1.12 renamed the visit call and its info struct; each generation
// uses its own.
#if H5_VERSION_GE(1, 12, 0)
using ObjectInfo = H5O_info2_t;
#else
using ObjectInfo = H5O_info_t;
#endif

herr_t collect_object(hid_t, const char *name, const ObjectInfo *info, void *data) {
  auto *out = static_cast<std::vector<std::string> *>(data);
  const std::string path = std::string("/") + (std::string(name) == "." ? "" : name);
  if (info->type == H5O_TYPE_GROUP) out->push_back("G " + path);
  if (info->type == H5O_TYPE_DATASET) out->push_back("D " + path);
  if (info->type == H5O_TYPE_NAMED_DATATYPE) out->push_back("T " + path);
  return 0;
}

herr_t collect_attribute(hid_t, const char *name, const H5A_info_t *, void *data) {
  static_cast<std::vector<std::string> *>(data)->push_back(name);
  return 0;
}

}  // namespace

std::vector<std::string> list_objects(hid_t file) {
  std::vector<std::string> objects;
#if H5_VERSION_GE(1, 12, 0)
  const herr_t status = H5Ovisit3(file, H5_INDEX_NAME, H5_ITER_INC, collect_object, &objects, H5O_INFO_BASIC);
#else
  const herr_t status = H5Ovisit2(file, H5_INDEX_NAME, H5_ITER_INC, collect_object, &objects, H5O_INFO_BASIC);
#endif
  if (status < 0)
    throw std::runtime_error("cannot visit file");
  return objects;
}

std::vector<std::string> attribute_names(hid_t file, const std::string &path) {
  std::vector<std::string> names;
  if (H5Aiterate_by_name(file, path.c_str(), H5_INDEX_NAME, H5_ITER_INC, nullptr, collect_attribute,
                         &names, H5P_DEFAULT) < 0)
    throw std::runtime_error("cannot list attributes of " + path);
  return names;
}

std::string describe(const std::string &path) {
  H5Id file = open_file(path);
  std::ostringstream out;
  for (const std::string &entry : list_objects(file.get())) {
    const std::string object = entry.substr(2);
    out << entry << " attrs:";
    for (const auto &name : attribute_names(file.get(), object)) out << ' ' << name;
    out << '\n';
    if (entry[0] != 'D') continue;
    H5Id dataset = open_dataset(file.get(), object);
    const DatasetShape shape = shape_of(dataset.get());
    out << "  class " << shape.type_class << " size " << shape.type_size << " dims";
    for (auto d : shape.dims) out << ' ' << d;
    out << " max";
    for (auto d : shape.maxdims) out << ' ' << (d == H5S_UNLIMITED ? std::string("inf") : std::to_string(d));
    out << " chunk";
    for (auto d : shape.chunk) out << ' ' << d;
    out << " filters " << shape.filters << '\n';
    if (shape.type_class != H5T_FLOAT) continue;
    std::map<double, size_t> counts;
    for (double v : read_values(dataset.get())) ++counts[v];
    out << "  values";
    for (const auto &[value, count] : counts) out << ' ' << value << 'x' << count;
    out << '\n';
  }
  return out.str();
}

}  // namespace tavro_test
