#pragma once
// Saving without ever losing the previous file: a codec writes under a temporary name in the
// target's directory and renames the file over the target only once it is complete, so a save
// that fails part-way (full disk, write error, refused data) leaves any old file with its old
// bytes and no temporary behind.
//
// Targets that exist but are not regular files (devices such as /dev/full, pipes) are written
// in place: renaming over them would replace the special file itself. A symbolic link is
// followed, so the file it names is replaced and the link stays.
#include <string>

namespace ormo {
namespace detail {

class PendingFile {
 public:
  // Creates the (empty) temporary for target, with the permissions of the file it replaces or,
  // for a new target, those a new file gets; an in-place target is left alone here.
  // False from Created() when creation failed.
  explicit PendingFile(const std::string& target);
  // Removes the temporary unless Commit renamed it.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool Created() const { return created_; }
  // The name the codec opens for writing: the temporary, or the target when written in place.
  const std::string& Path() const { return path_; }
  // Renames the completed temporary over the target; false when that fails (the temporary is
  // then removed). Later calls do nothing and return true.
  bool Commit();
  // Removes the temporary now (a failed save).
  void Discard();

 private:
  std::string target_;
  std::string path_;
  bool created_ = false;
  bool inPlace_ = false;
  bool done_ = false;
};

}  // namespace detail
}  // namespace ormo
