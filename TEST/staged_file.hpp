// The output, staged under a unique name beside the final one and renamed
// into place only when complete, with the rename made durable; until then
// the handlers remove it, whatever ends the run.
#pragma once

namespace tavro {

class StagedFile {
 public:
  explicit StagedFile(const char *final_name);
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;
  ~StagedFile();

  const char *path() const noexcept;

  // Give the file the mode and group of the file it replaces (or, with
  // none, what a plain create gives), put its bytes on disk, move it into
  // place, and put that move on disk too.
  void commit();

 private:
  const char *final_name_;
  int fd_ = -1;
};

}  // namespace tavro
