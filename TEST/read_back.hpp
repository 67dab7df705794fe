// The read-back that holds the finished file to what a healthy run of the
// swath library leaves in it, before the file takes its name. The library
// can return success from a call that did less than it was asked (when it
// cannot read its own structure text part-way through one, it may leave a
// field one step long or a scale's labels unwritten), and only the file
// tells.
#pragma once

#include <hdf5.h>

#include <cstddef>

namespace tavro {

enum class NumberType { kFloat, kDouble };

inline constexpr int kMaxRank = 3;

// A view of a constant table.
template <class T>
class Table {
 public:
  template <std::size_t N>
  constexpr Table(const T (&rows)[N]) noexcept : rows_(rows), size_(N) {}
  constexpr const T *begin() const noexcept { return rows_; }
  constexpr const T *end() const noexcept { return rows_ + size_; }

 private:
  const T *rows_;
  std::size_t size_;
};

struct Dimension {
  const char *name;
  hsize_t size;  // as defined; H5S_UNLIMITED for the unlimited one
};

struct Field {
  const char *defined_by;  // the step that defines it, as the run names it
  const char *group;       // "Geolocation Fields" or "Data Fields"
  const char *name;
  NumberType type;
  const char *dimlist;
  const char *maxdimlist;  // nullptr for a fixed size
  int rank;
  hsize_t dims[kMaxRank];  // after the writes
  hsize_t maxdims[kMaxRank];
};

struct Scale {
  const char *dimension;
  NumberType type;
  hsize_t length;
};

// The scale of `dimension` attached at `position` of `field`, or the label
// `dimension` written there.
struct AtDimension {
  const char *field;
  unsigned position;
  const char *dimension;
};

// What a healthy run leaves: the file may hold more (a later library may
// attach or label more), never less.
struct HealthyFile {
  const char *swath;
  Table<Dimension> dimensions;
  Table<Field> fields;
  Table<Scale> scales;
  Table<AtDimension> attachments;
  Table<AtDimension> labels;
};

// Reopens the closed file at `path` and fails, naming the step that should
// have made it, at the first thing it lacks.
void read_back(const char *path, const HealthyFile &healthy);

}  // namespace tavro
