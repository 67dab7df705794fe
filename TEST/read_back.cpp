/*
 * Reopens a finished swath file read-only and compares it with a HealthyFile description, stopping
 * at the first difference. One FileReader holds the file open and serves the checks in turn. The
 * structure text comes first, split into key and value maps that are searched by quoted name. The
 * stored datasets follow: fields, then scales, then the attachments and labels, which open those
 * same datasets without asking whether they exist. A difference is reported under the step that
 * should have produced it, a define or a write, not under the reading.
 */
#include "read_back.hpp"

#include <hdf5_hl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "handle.hpp"
#include "storage_call.hpp"

namespace tavro {
namespace {

// Names a failed call of the reading itself; a file that reads well but holds the wrong thing goes
// through lacks() instead.
constexpr const char *kVerb = "read back";
constexpr const char *kStructureText = "/HDFEOS INFORMATION/StructMetadata.0";

using FileHandle = Handle<H5Fclose>;

[[noreturn]] void lacks(const std::string &step, const std::string &what) {
  fail(step + ": the swath library " + what);
}

// Rebuilds the step name from the table: Time gives "define geolocation field Time", the same
// words the define call reports under.
std::string field_step(const Field &field) { return std::string(field.defined_by) + " " + field.name; }

// Lengths {H5S_UNLIMITED, 10, 10} give "unlimited x 10 x 10"; rank 0 gives an empty text.
std::string shape_text(int rank, const hsize_t *dims) {
  std::string text;
  for (int i = 0; i < rank; ++i) {
    if (i > 0) text += " x ";
    text += dims[i] == H5S_UNLIMITED ? std::string("unlimited") : std::to_string(dims[i]);
  }
  return text;
}

// `"a","b"` from "a,b", as the structure text lists dimensions.
std::string quoted_list(const char *list) {
  // The parentheses belong to the compared value: "nTime,nPrs" becomes ("nTime","nPrs"), with no
  // spaces, and must match the text character for character.
  std::string out = "(\"";
  for (const char *p = list; *p != '\0'; ++p) out += *p == ',' ? std::string("\",\"") : std::string(1, *p);
  return out + "\")";
}

// Reads the file through one path: every call checked, the file's own
// objects opened only once they are known to exist.
class FileReader {
 public:
  explicit FileReader(const char *path)
      : path_(path), file_(storage_call(kVerb, path, H5Fopen, path, H5F_ACC_RDONLY, H5P_DEFAULT)) {}

  // Whether every link along `object` exists, so that opening it is not
  // itself a failed call.
  bool exists(const std::string &object) {
    // For "/HDFEOS/SWATHS/TAVRO" this tests "/HDFEOS", "/HDFEOS/SWATHS" and then the whole path.
    // H5Lexists fails, instead of answering no, when a parent link is absent, so the walk goes
    // down from the root and stops at the first gap.
    for (std::size_t at = object.find('/', 1);; at = object.find('/', at + 1)) {
      const std::string prefix = object.substr(0, at);
      if (storage_call(kVerb, path_, H5Lexists, file_.get(), prefix.c_str(), H5P_DEFAULT) <= 0) return false;
      // With no slash left, substr took the whole path, so the last link has just been tested.
      if (at == std::string::npos) return true;
    }
  }

  // Where a missing object is a finding about the file, ask exists() first; here it would surface
  // as a failed read. The caller owns the handle and gives it back with the checked release.
  DatasetHandle open(const std::string &object) {
    return DatasetHandle(storage_call(kVerb, path_, H5Dopen2, file_.get(), object.c_str(), H5P_DEFAULT));
  }

  // The dataset's shape; its rank is the result.
  int shape(hid_t dataset, hsize_t (&dims)[H5S_MAX_RANK], hsize_t (&maxdims)[H5S_MAX_RANK]) {
    SpaceHandle space(storage_call(kVerb, path_, H5Dget_space, dataset));
    // Only the first rank entries of both arrays are filled: dims with the present lengths,
    // maxdims with the limits, H5S_UNLIMITED for an axis that may grow.
    const int rank = storage_call(kVerb, path_, H5Sget_simple_extent_dims, space.get(), dims, maxdims);
    space.release(kVerb, path_);
    return rank;
  }

  bool has_type(hid_t dataset, NumberType type) {
    TypeHandle stored(storage_call(kVerb, path_, H5Dget_type, dataset));
    // The native types follow the machine that runs this, so byte order counts as part of the
    // type, not just the width.
    const hid_t native = type == NumberType::kFloat ? H5T_NATIVE_FLOAT : H5T_NATIVE_DOUBLE;
    const bool same = storage_call(kVerb, path_, H5Tequal, stored.get(), native) > 0;
    stored.release(kVerb, path_);
    return same;
  }

  // The structure text, or "" where there is none.
  std::string structure_text() {
    if (!exists(kStructureText)) return "";
    DatasetHandle dataset = open(kStructureText);
    TypeHandle type(storage_call(kVerb, path_, H5Dget_type, dataset.get()));
    std::string text;
    // Only a fixed-length string can be read straight into the buffer; a variable-length one would
    // deliver a pointer. Other types leave the text empty, which check_structure_text then reports
    // as a missing swath.
    if (storage_call(kVerb, path_, H5Tget_class, type.get()) == H5T_STRING &&
        storage_call(kVerb, path_, H5Tis_variable_str, type.get()) == 0) {
      text.resize(H5Tget_size(type.get()));
      storage_call(kVerb, path_, H5Dread, dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data());
      // Cuts the padding after the first NUL. A string that fills its whole size keeps its length,
      // because std::string adds a terminator of its own.
      text.resize(std::strlen(text.c_str()));
    }
    type.release(kVerb, path_);
    dataset.release(kVerb, path_);
    return text;
  }

  const char *path() const noexcept { return path_; }
  void close() { file_.release(kVerb, path_); }

 private:
  const char *path_;
  FileHandle file_;
};

// The structure text's objects, each as its KEY=value lines.
using TextObject = std::map<std::string, std::string>;

std::vector<TextObject> parse_objects(const std::string &text) {
  std::vector<TextObject> objects;
  // Points into the vector, whose elements may move when it grows. It stays valid because the only
  // emplace_back also replaces it.
  TextObject *current = nullptr;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    line.erase(line.find_last_not_of(" \t\r") + 1);
    const std::size_t equals = line.find('=');
    // Lines without '=' carry no pair and are skipped.
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    if (key == "OBJECT") {
      current = &objects.emplace_back();
    } else if (key == "END_OBJECT") {
      // Lines outside an object are dropped from here on. After a nested object closes, the rest
      // of the outer one is dropped too.
      current = nullptr;
    } else if (current != nullptr) {
      (*current)[key] = line.substr(equals + 1);
    }
  }
  return objects;
}

// Values keep their quotes from the text, so the name is quoted before comparing. The first match
// wins, and the pointer lives only as long as the vector.
const TextObject *find_object(const std::vector<TextObject> &objects, const char *key, const char *name) {
  const std::string quoted = std::string("\"") + name + "\"";
  for (const TextObject &object : objects) {
    const auto found = object.find(key);
    if (found != object.end() && found->second == quoted) return &object;
  }
  return nullptr;
}

// What the structure text must say of each dimension and field.
void check_structure_text(FileReader &file, const HealthyFile &healthy) {
  const std::string text = file.structure_text();
  // Searched in the raw text, since parse_objects keeps only lines inside an OBJECT. An empty text
  // also ends here.
  if (text.find(std::string("SwathName=\"") + healthy.swath + "\"") == std::string::npos)
    lacks(std::string("create swath ") + healthy.swath,
          std::string("left ") + healthy.swath + " out of its structure text");
  const std::vector<TextObject> objects = parse_objects(text);
  auto expect = [](const std::string &step, const char *name, const TextObject &object, const char *key,
                   const std::string &value) {
    const auto found = object.find(key);
    if (found == object.end() || found->second != value)
      lacks(step, std::string("recorded ") + name + " in its structure text without " + key + "=" + value);
  };
  for (const Dimension &dimension : healthy.dimensions) {
    const std::string step = std::string("define dimension ") + dimension.name;
    const TextObject *object = find_object(objects, "DimensionName", dimension.name);
    if (object == nullptr) lacks(step, std::string("left ") + dimension.name + " out of its structure text");
    // An unlimited dimension is recorded as -1. nTime is expected at its defined size, 1, although
    // the data along it grows.
    expect(step, dimension.name, *object, "Size",
           dimension.size == H5S_UNLIMITED ? std::string("-1") : std::to_string(dimension.size));
  }
  for (const Field &field : healthy.fields) {
    const std::string step = field_step(field);
    const bool geolocation = std::strcmp(field.group, "Geolocation Fields") == 0;
    // The two kinds of field record their names under different keys, so a field defined as the
    // wrong kind is not found.
    const TextObject *object = find_object(objects, geolocation ? "GeoFieldName" : "DataFieldName", field.name);
    if (object == nullptr) lacks(step, std::string("left ") + field.name + " out of its structure text");
    expect(step, field.name, *object, "DataType",
           field.type == NumberType::kFloat ? "H5T_NATIVE_FLOAT" : "H5T_NATIVE_DOUBLE");
    expect(step, field.name, *object, "DimList", quoted_list(field.dimlist));
    // A field without a maximum list is expected to repeat its own dimensions: Pressure has
    // ("nPrs") in both places.
    expect(step, field.name, *object, "MaxdimList",
           quoted_list(field.maxdimlist != nullptr ? field.maxdimlist : field.dimlist));
  }
}

const Field &field_named(const HealthyFile &healthy, const char *name) {
  for (const Field &field : healthy.fields)
    if (std::strcmp(field.name, name) == 0) return field;
  // Reached when an attachment or label names a field absent from the table, a mistake in the
  // description and not in the file.
  fail(std::string("read back the field ") + name + ": it is not one the run defines");
}

std::string swath_path(const HealthyFile &healthy) { return std::string("/HDFEOS/SWATHS/") + healthy.swath; }

std::string field_path(const HealthyFile &healthy, const Field &field) {
  return swath_path(healthy) + "/" + field.group + "/" + field.name;
}

// Scales lie directly under the swath, beside the field groups, as in "/HDFEOS/SWATHS/TAVRO/nPrs".
std::string scale_path(const HealthyFile &healthy, const char *dimension) {
  return swath_path(healthy) + "/" + dimension;
}

// Each field, where its group puts it, with its number type and shapes. A
// time axis that did not grow is the write's failure, the rest the
// definition's.
void check_field(FileReader &file, const HealthyFile &healthy, const Field &field) {
  const std::string step = field_step(field);
  const std::string object = field_path(healthy, field);
  if (!file.exists(object)) lacks(step, std::string("left no ") + field.name + " in " + field.group);
  DatasetHandle dataset = file.open(object);
  if (!file.has_type(dataset.get(), field.type))
    lacks(step, std::string("stored ") + field.name + " with another number type");
  hsize_t dims[H5S_MAX_RANK] = {};
  hsize_t maxdims[H5S_MAX_RANK] = {};
  const int rank = file.shape(dataset.get(), dims, maxdims);
  // Space for every value: a write that stored nothing leaves none.
  const hsize_t stored = H5Dget_storage_size(dataset.get());
  dataset.release(kVerb, file.path());
  // The ranks are compared first, so std::equal, here and below, stays within the lengths the
  // table gives.
  if (rank != field.rank || !std::equal(field.maxdims, field.maxdims + rank, maxdims))
    lacks(step, std::string("made ") + field.name + " " + shape_text(rank, maxdims) + " at most, not " +
                    shape_text(field.rank, field.maxdims));
  const bool appendable = field.maxdimlist != nullptr;
  // Must precede the general shape comparison, which would blame the definition for a short time
  // axis. The first dimension of an appendable field is taken to be time.
  if (appendable && dims[0] != field.dims[0])
    lacks(std::string("write field ") + field.name,
          "stored " + std::to_string(dims[0]) + " of " + std::to_string(field.dims[0]) + " time steps");
  if (!std::equal(field.dims, field.dims + rank, dims))
    lacks(step, std::string("made ") + field.name + " " + shape_text(rank, dims) + ", not " +
                    shape_text(field.rank, field.dims));
  hsize_t bytes = field.type == NumberType::kFloat ? sizeof(float) : sizeof(double);
  for (int i = 0; i < rank; ++i) bytes *= dims[i];
  // AvkMatrix with 255555 steps needs 255555 x 10 x 10 x 4 = 102222000 bytes. Its chunks of 100
  // steps are stored whole, 2556 of them or 102240000 bytes, so more than needed is normal and
  // only less is an error. A compressed field would fail this test.
  if (stored < bytes)
    lacks(std::string("write field ") + field.name,
          "stored " + std::to_string(stored) + " of " + std::to_string(bytes) + " bytes");
}

void check_scale(FileReader &file, const HealthyFile &healthy, const Scale &scale) {
  const std::string step = std::string("define dimension scale ") + scale.dimension;
  const std::string object = scale_path(healthy, scale.dimension);
  if (!file.exists(object)) lacks(step, std::string("left no scale ") + scale.dimension);
  DatasetHandle dataset = file.open(object);
  if (storage_call(kVerb, file.path(), H5DSis_scale, dataset.get()) <= 0)
    lacks(step, std::string("left ") + scale.dimension + " not marked as a dimension scale");
  if (!file.has_type(dataset.get(), scale.type))
    lacks(step, std::string("stored the scale ") + scale.dimension + " with another number type");
  hsize_t dims[H5S_MAX_RANK] = {};
  hsize_t maxdims[H5S_MAX_RANK] = {};
  const int rank = file.shape(dataset.get(), dims, maxdims);
  dataset.release(kVerb, file.path());
  // The nTime scale is expected to hold 1 value, not one for each step written.
  if (rank != 1 || dims[0] != scale.length)
    lacks(step, std::string("made the scale ") + scale.dimension + " " + shape_text(rank, dims) + ", not " +
                    std::to_string(scale.length));
}

void check_attachment(FileReader &file, const HealthyFile &healthy, const AtDimension &at) {
  const std::string step = std::string("define dimension scale ") + at.dimension;
  // Opened without exists(), so check_field and check_scale must have passed for these two
  // datasets before.
  DatasetHandle field = file.open(field_path(healthy, field_named(healthy, at.field)));
  DatasetHandle scale = file.open(scale_path(healthy, at.dimension));
  const bool attached = storage_call(kVerb, file.path(), H5DSis_attached, field.get(), scale.get(), at.position) > 0;
  scale.release(kVerb, file.path());
  field.release(kVerb, file.path());
  if (!attached)
    lacks(step, std::string("left ") + at.field + " without the scale " + at.dimension + " at dimension " +
                    std::to_string(at.position));
}

void check_label(FileReader &file, const HealthyFile &healthy, const AtDimension &at) {
  const std::string step = std::string("define dimension scale ") + at.dimension;
  DatasetHandle field = file.open(field_path(healthy, field_named(healthy, at.field)));
  // Tested apart from the label's text, so that a field with no labels at all gets its own
  // message.
  if (storage_call(kVerb, file.path(), H5Aexists, field.get(), "DIMENSION_LABELS") <= 0)
    lacks(step, std::string("left ") + at.field + " without DIMENSION_LABELS");
  char label[64] = {};
  const ssize_t length = storage_call(kVerb, file.path(), H5DSget_label, field.get(), at.position, label, sizeof label);
  field.release(kVerb, file.path());
  // The reported length can exceed the buffer, so it is capped at 63 characters. An unset label
  // has length 0 and differs from the name.
  if (length < 0 ||
      std::string(label, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof label - 1)) != at.dimension)
    lacks(step, std::string("left ") + at.field + "'s dimension " + std::to_string(at.position) +
                    " without the label " + at.dimension);
}

}  // namespace

// Keep this order: the later checks rely on objects the earlier ones have found.
void read_back(const char *path, const HealthyFile &healthy) {
  FileReader file(path);
  check_structure_text(file, healthy);
  for (const Field &field : healthy.fields) check_field(file, healthy, field);
  for (const Scale &scale : healthy.scales) check_scale(file, healthy, scale);
  for (const AtDimension &at : healthy.attachments) check_attachment(file, healthy, at);
  for (const AtDimension &at : healthy.labels) check_label(file, healthy, at);
  // A checked close, so a failure here also fails the read-back; after an earlier failure the
  // handle's destructor closes the file quietly.
  file.close();
}

}  // namespace tavro
