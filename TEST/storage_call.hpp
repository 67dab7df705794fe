// The checked storage call: every call of the storage library goes through
// storage_call, which names its step; what the library prints meanwhile is
// held back and shown only if the call fails, with the cause the library
// recorded in its error records.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tavro {

inline constexpr const char *kProgram = "TAVRO_test";

// The run's exit statuses besides 0.
inline constexpr int kFailed = 1;          // nothing was changed
inline constexpr int kNameNotDurable = 2;  // the new file is in place, its name maybe not on disk

// A failed step; the message names it ("cannot write field AvkMatrix"),
// and the status is what the run exits with.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string &message, int status = kFailed) : std::runtime_error(message), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

[[noreturn]] void fail(const std::string &what);
[[noreturn]] void fail_errno(const std::string &what);

// Starts the storage library, as a checked step: its constant macros would
// otherwise start it unguarded.
void start_storage_library();

// Brackets one storage-library call: what the library prints meanwhile is
// held back, and shown only if the call fails or ends the process.
class StorageCall {
 public:
  StorageCall(const char *verb, const char *name) noexcept;
  ~StorageCall();
  StorageCall(const StorageCall &) = delete;
  StorageCall &operator=(const StorageCall &) = delete;

  // The call failed: show what the library printed, then throw.
  [[noreturn]] void failed();

 private:
  bool active_;
};

// Every checked storage call goes through here: a negative status or
// identifier is a failure of the step "verb name".
template <class R, class... Params, class... Args>
R storage_call(const char *verb, const char *name, R (*function)(Params...), Args &&...args) {
  StorageCall call(verb, name);
  const R result = function(std::forward<Args>(args)...);
  if (result < 0) call.failed();
  return result;
}

// The same, for a release whose failure cannot matter any more.
template <class R, class... Params, class... Args>
void quiet_storage_call(R (*function)(Params...), Args &&...args) noexcept {
  StorageCall call("release", "an identifier");
  function(std::forward<Args>(args)...);
}

// For main: the one line, after whatever the library printed, naming the
// staged file too if it could not be removed.
void report_failure(const char *message) noexcept;

}  // namespace tavro
