#include "io/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace ormo {
namespace detail {

namespace {

std::atomic<unsigned> tempCounter{0};

// Splits path at its last '/': the directory with its separator (empty when none) and the name.
void SplitPath(const std::string& path, std::string& directory, std::string& name) {
  const size_t at = path.rfind('/');
  directory = at == std::string::npos ? std::string() : path.substr(0, at + 1);
  name = at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

PendingFile::PendingFile(const std::string& target) : target_(target) {
  struct stat info {};
  if (lstat(target_.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(target_.c_str(), resolved)) target_ = resolved;
  }
  const bool exists = stat(target_.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    inPlace_ = true;
    path_ = target_;
    created_ = true;
    return;
  }
  // A hidden name that keeps the target's, so no mask of a slice sequence takes it for a slice;
  // cut short so that a target name near the file system's limit still leaves room for it.
  std::string directory, name;
  SplitPath(target_, directory, name);
  name = name.substr(0, 128);
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = directory + ".ormo-save-" + std::to_string(getpid()) + "-" +
            std::to_string(tempCounter++) + "-" + name;
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // A file saved over keeps its permissions (a private file stays private).
      if (exists) (void)fchmod(fd, info.st_mode & 07777);
      close(fd);
      created_ = true;
      return;
    }
    if (errno != EEXIST) break;
  }
  path_ = target_;
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Commit() {
  if (done_ || !created_) return done_;
  done_ = true;
  if (inPlace_) return true;
  if (std::rename(path_.c_str(), target_.c_str()) == 0) return true;
  std::remove(path_.c_str());
  return false;
}

void PendingFile::Discard() {
  if (done_ || !created_) return;
  done_ = true;
  if (!inPlace_) std::remove(path_.c_str());
}

}  // namespace detail
}  // namespace ormo
