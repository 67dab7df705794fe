// A storage-library identifier that is given back exactly once.
#pragma once

#include <hdf5.h>

#include <utility>

#include "storage_call.hpp"

namespace tavro {

template <herr_t (*Release)(hid_t)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(hid_t id) noexcept : id_(id) {}
  Handle(Handle &&other) noexcept : id_(std::exchange(other.id_, -1)) {}
  Handle &operator=(Handle &&other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, -1);
    }
    return *this;
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() { reset(); }

  hid_t get() const noexcept { return id_; }

  // The checked release of the success path.
  void release(const char *verb, const char *name) { storage_call(verb, name, Release, std::exchange(id_, -1)); }

 private:
  // Only after an earlier failure, which is the one worth reporting.
  void reset() noexcept {
    if (id_ >= 0) quiet_storage_call(Release, std::exchange(id_, -1));
  }
  hid_t id_ = -1;
};

using DatasetHandle = Handle<H5Dclose>;
using SpaceHandle = Handle<H5Sclose>;
using TypeHandle = Handle<H5Tclose>;

}  // namespace tavro
