/*
 * Turns an HDF5 file into values and text that tests can compare, using plain library calls. The
 * text path starts in describe, which takes the object list from list_objects, then adds attribute
 * names and, for a dataset, the result of shape_of, its dimension scales, and its text or value
 * counts. The output holds one fact per line, which is what lets first_missing compare two
 * descriptions line by line. Identifiers opened here go straight into an H5Id, so they are closed
 * even when a later step throws. A failed open or read ends in std::runtime_error.
 */
#include "hdf5_file.hpp"

#include <hdf5_hl.h>

#include "support.hpp"

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tavro_test {

H5Id open_file(const std::string &path) {
  H5Id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.valid()) throw std::runtime_error("cannot open " + path);
  return file;
}

// The access list stays the caller's to close. describe passes one without a chunk cache, and the
// header's default suits single reads.
H5Id open_dataset(hid_t file, const std::string &path, hid_t access) {
  H5Id dataset(H5Dopen2(file, path.c_str(), access), H5Dclose);
  if (!dataset.valid()) throw std::runtime_error("cannot open dataset " + path);
  return dataset;
}

// A scalar dataset has rank 0 and so comes back with empty dims and maxdims. An empty chunk means
// the layout is not chunked, and describe_values relies on that.
DatasetShape shape_of(hid_t dataset) {
  DatasetShape shape;
  H5Id space(H5Dget_space(dataset), H5Sclose);
  // A failure is negative and must be caught before the casts below, where -1 would become an
  // enormous size.
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) throw std::runtime_error("cannot read dataspace");
  shape.dims.resize(static_cast<size_t>(rank));
  shape.maxdims.resize(static_cast<size_t>(rank));
  H5Sget_simple_extent_dims(space.get(), shape.dims.data(), shape.maxdims.data());

  H5Id plist(H5Dget_create_plist(dataset), H5Pclose);
  // A chunk shape exists only in the chunked layout, so H5Pget_chunk is not asked about other
  // ones.
  if (H5Pget_layout(plist.get()) == H5D_CHUNKED) {
    shape.chunk.resize(static_cast<size_t>(rank));
    H5Pget_chunk(plist.get(), rank, shape.chunk.data());
  }
  shape.filters = H5Pget_nfilters(plist.get());

  H5Id type(H5Dget_type(dataset), H5Tclose);
  shape.type_class = H5Tget_class(type.get());
  shape.type_size = H5Tget_size(type.get());
  // This is the type as stored in the file, so the order is the file's and not necessarily that of
  // the reading machine.
  shape.type_order = H5Tget_order(type.get());
  return shape;
}

// Loads the whole dataset at once, with HDF5 converting the stored type to double. A float field
// of 255555 x 10 x 10 elements takes about 204 MB here.
std::vector<double> read_values(hid_t dataset) {
  H5Id space(H5Dget_space(dataset), H5Sclose);
  const hssize_t n = H5Sget_simple_extent_npoints(space.get());
  if (n < 0) throw std::runtime_error("cannot size dataset");
  std::vector<double> values(static_cast<size_t>(n));
  if (H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
    throw std::runtime_error("cannot read dataset");
  return values;
}

// Both the size and the number of matches must equal count, so a short dataset of correct values
// still differs. The comparison is exact after widening to double: a stored float 0.1 does not
// equal the double 0.1, while -9999 matches.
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

// Visit callback; returning 0 keeps the walk going. The two-character prefix has a fixed width
// because describe cuts it off again to get the path.
herr_t collect_object(hid_t, const char *name, const ObjectInfo *info, void *data) {
  auto *out = static_cast<std::vector<std::string> *>(data);
  // The visit names its starting object "." and gives the others relative to it, so "." becomes
  // "/" and "HDFEOS/SWATHS" becomes "/HDFEOS/SWATHS".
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

// Walks the file recursively by increasing name, which makes the order repeatable and lets a test
// compare the whole list.
std::vector<std::string> list_objects(hid_t file) {
  std::vector<std::string> objects;
#if H5_VERSION_GE(1, 12, 0)
  const herr_t status = H5Ovisit3(file, H5_INDEX_NAME, H5_ITER_INC, collect_object, &objects, H5O_INFO_BASIC);
#else
  const herr_t status = H5Ovisit2(file, H5_INDEX_NAME, H5_ITER_INC, collect_object, &objects, H5O_INFO_BASIC);
#endif
  if (status < 0) throw std::runtime_error("cannot visit file");
  return objects;
}

// The names arrive in increasing order whatever order they were created in. The null index starts
// at the first attribute.
std::vector<std::string> attribute_names(hid_t file, const std::string &path) {
  std::vector<std::string> names;
  if (H5Aiterate_by_name(file, path.c_str(), H5_INDEX_NAME, H5_ITER_INC, nullptr, collect_attribute, &names,
                         H5P_DEFAULT) < 0)
    throw std::runtime_error("cannot list attributes of " + path);
  return names;
}

namespace {

// The name of each scale attached at one dimension, in attachment order.
herr_t collect_scale(hid_t, unsigned, hid_t scale, void *data) {
  // Zeroed so that a scale without a path yields an empty string. A path longer than 255
  // characters is cut to fit.
  char name[256] = {};
  H5Iget_name(scale, name, sizeof name);
  static_cast<std::vector<std::string> *>(data)->push_back(name);
  return 0;
}

// Each dimension's label and attached scales, a line each.
void describe_dimensions(std::ostream &out, const std::string &object, hid_t dataset, size_t rank) {
  // The attribute belongs to the dataset as a whole: without it no label line is printed, and with
  // it a dimension that has no label of its own prints ''.
  const bool labelled = H5Aexists(dataset, "DIMENSION_LABELS") > 0;
  for (unsigned i = 0; i < rank; ++i) {
    if (labelled) {
      char label[256] = {};
      if (H5DSget_label(dataset, i, label, sizeof label) < 0) throw std::runtime_error("cannot read a dimension label");
      out << object << " | dimension " << i << " label '" << label << "'\n";
    }
    std::vector<std::string> scales;
    if (H5DSget_num_scales(dataset, i) > 0 && H5DSiterate_scales(dataset, i, nullptr, collect_scale, &scales) < 0)
      throw std::runtime_error("cannot list the scales of a dimension");
    for (const std::string &scale : scales) out << object << " | dimension " << i << " scale " << scale << "\n";
  }
}

// A fixed-size string dataset's text, a line for each of its lines, trimmed.
void describe_text(std::ostream &out, const std::string &object, hid_t dataset) {
  H5Id type(H5Dget_type(dataset), H5Tclose);
  // Variable-length strings are read as pointers rather than characters, so the fixed buffer below
  // cannot take them.
  if (H5Tis_variable_str(type.get()) != 0) {
    out << object << " | variable-length text\n";
    return;
  }
  std::string text(H5Tget_size(type.get()), '\0');
  if (H5Dread(dataset, type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) < 0)
    throw std::runtime_error("cannot read text");
  // Drops the padding after the first NUL. A string that fills its whole size has no NUL and is
  // kept entire.
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Only leading blanks go, so indentation does not affect a comparison; lines of nothing but
    // blanks are skipped.
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos) out << object << " | text " << line.substr(first) << "\n";
  }
}

// A count of each distinct value, read in the dataset's own precision and
// in slabs along its slowest dimension, into one buffer: the sweeps read
// hundreds of files. The slabs hold whole chunks, which HDF5 then reads
// straight into the buffer when the dataset has no chunk cache. The few
// distinct values make a short list beat a map.
template <class T>
void describe_values(std::ostream &out, const std::string &object, hid_t dataset, hid_t memory_type,
                     const std::vector<hsize_t> &dims, const std::vector<hsize_t> &chunk) {
  std::vector<std::pair<double, size_t>> counts;
  auto count = [&counts](double v, size_t times) {
    const auto found = std::find_if(counts.begin(), counts.end(), [v](const auto &c) { return c.first == v; });
    if (found == counts.end()) {
      counts.emplace_back(v, times);
    } else {
      found->second += times;
    }
  };
  H5Id file_space(H5Dget_space(dataset), H5Sclose);
  hsize_t inner = 1;
  for (size_t d = 1; d < dims.size(); ++d) inner *= dims[d];
  // A scalar counts as one row of one element and takes a single pass through the loop.
  const hsize_t total = dims.empty() ? 1 : dims[0];
  // Aims at 2^20 elements a slab, but at least one row. For dims 255555 x 10 x 10 and chunk 100,
  // inner is 100 and rows starts at 10485, then drops to 10400 to end on a chunk boundary. That
  // makes 25 slabs, the last with 5955 rows.
  hsize_t rows = std::max<hsize_t>(1, (hsize_t{1} << 20) / inner);
  if (!chunk.empty() && chunk[0] > 0 && rows > chunk[0]) rows -= rows % chunk[0];
  rows = std::min(rows, total);
  std::vector<T> buffer(static_cast<size_t>(rows * inner));
  for (hsize_t row = 0; row < total; row += rows) {
    std::vector<hsize_t> start(dims.size(), 0), extent(dims);
    if (!dims.empty()) {
      start[0] = row;
      extent[0] = std::min(rows, total - row);
    }
    // Shaped like this slab and not like the buffer, because both selections in H5Dread must have
    // the same number of elements and the last slab may be shorter.
    H5Id memory_space(
        dims.empty() ? H5Screate(H5S_SCALAR) : H5Screate_simple(static_cast<int>(dims.size()), extent.data(), nullptr),
        H5Sclose);
    // H5S_SELECT_SET replaces the previous slab's selection, so one file space serves the whole
    // loop. A scalar has no hyperslabs and keeps its default selection of everything.
    if (!dims.empty() &&
        H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start.data(), nullptr, extent.data(), nullptr) < 0)
      throw std::runtime_error("cannot select values");
    if (H5Dread(dataset, memory_type, memory_space.get(), file_space.get(), H5P_DEFAULT, buffer.data()) < 0)
      throw std::runtime_error("cannot read dataset");
    // After a short last slab the rest of the buffer still holds older values, so counting must
    // stop at n.
    const size_t n = static_cast<size_t>((dims.empty() ? 1 : extent[0]) * inner);
    // Runs of one value, the common case, are counted without a search,
    // a block at a time where the compiler can compare a block at once.
    const T *values = buffer.data();
    for (size_t i = 0; i < n;) {
      const T value = values[i];
      size_t j = i + 1;
      constexpr size_t kBlock = 64;
      // A block that differs anywhere is left to the element loop below, which finds the exact end
      // of the run. With 200 equal values and then others, blocks from 1, 65 and 129 pass, the one
      // from 193 fails, and the element loop stops at 200.
      for (; j + kBlock <= n; j += kBlock) {
        unsigned differs = 0;
        for (size_t k = 0; k < kBlock; ++k) differs |= values[j + k] != value;
        if (differs != 0) break;
      }
      while (j < n && values[j] == value) ++j;
      count(static_cast<double>(value), j - i);
      i = j;
    }
  }
  // The list is in order of first appearance; sorting by value makes the text independent of where
  // values lie.
  std::sort(counts.begin(), counts.end());
  for (const auto &[value, number] : counts) out << object << " | " << number << " values " << value << "\n";
}

}  // namespace

// A chunked field gives a line such as "class 1 size 4 dims 255555 10 10 max inf 10 10 chunk 100
// 10 10 filters 0". Only floating-point datasets get value counts, and with_values = false skips
// that costly read.
std::string describe(const std::string &path, bool with_values) {
  H5Id file = open_file(path);
  // Each value is read once: a cache would only copy it a second time.
  H5Id without_chunk_cache(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
  if (!without_chunk_cache.valid() || H5Pset_chunk_cache(without_chunk_cache.get(), 0, 0, 1.0) < 0)
    throw std::runtime_error("cannot set up reading " + path);
  std::ostringstream out;
  for (const std::string &entry : list_objects(file.get())) {
    const std::string object = entry.substr(2);
    out << entry << "\n";
    for (const auto &name : attribute_names(file.get(), object)) out << object << " | attribute " << name << "\n";
    if (entry[0] != 'D') continue;
    H5Id dataset = open_dataset(file.get(), object, without_chunk_cache.get());
    const DatasetShape shape = shape_of(dataset.get());
    out << object << " | class " << shape.type_class << " size " << shape.type_size << " dims";
    for (auto d : shape.dims) out << ' ' << d;
    out << " max";
    // H5S_UNLIMITED is the largest hsize_t and would otherwise print as a huge number.
    for (auto d : shape.maxdims) out << ' ' << (d == H5S_UNLIMITED ? std::string("inf") : std::to_string(d));
    out << " chunk";
    for (auto d : shape.chunk) out << ' ' << d;
    out << " filters " << shape.filters << '\n';
    describe_dimensions(out, object, dataset.get(), shape.dims.size());
    if (shape.type_class == H5T_STRING) describe_text(out, object, dataset.get());
    if (shape.type_class != H5T_FLOAT || !with_values) continue;
    if (shape.type_size == sizeof(float)) {
      describe_values<float>(out, object, dataset.get(), H5T_NATIVE_FLOAT, shape.dims, shape.chunk);
    } else {
      describe_values<double>(out, object, dataset.get(), H5T_NATIVE_DOUBLE, shape.dims, shape.chunk);
    }
  }
  return out.str();
}

const std::string &healthy_description() {
  // Built on the first call and kept. A failed run is kept too: its message takes the place of the
  // description, so first_missing reports it as the missing line. The description is made inside
  // the lambda, while the temporary directory still exists.
  static const std::string text = [] {
    TempDir dir;
    const RunResult run = run_writer(dir.path());
    if (run.exit_code != 0) return "reference run failed: " + run.stderr_text;
    return describe(dir / kOutput);
  }();
  return text;
}

// Ignores the order of lines but not their number: a line that healthy has twice must be in got
// twice. The answer is the first gap in healthy's order.
std::string first_missing(const std::string &got, const std::string &healthy) {
  std::multiset<std::string> have;
  std::istringstream lines(got);
  for (std::string line; std::getline(lines, line);) have.insert(line);
  std::istringstream wanted(healthy);
  for (std::string line; std::getline(wanted, line);) {
    const auto found = have.find(line);
    if (found == have.end()) return line;
    // Erasing through the iterator uses up one copy; erasing by value would remove the duplicates
    // as well.
    have.erase(found);
  }
  return "";
}

}  // namespace tavro_test
