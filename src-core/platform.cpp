/*
 * Asks the system about processors, memory and the working directory, and keeps no state between
 * calls. Memory figures come back as 0 when unknown and are capped at the largest size_t. The
 * directory calls return false with the reason in errno, which ErrorText turns into words.
 */
#include "platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace ormo::platform {

namespace {

size_t PagesToBytes(long pages) {
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  const size_t p = static_cast<size_t>(pages), s = static_cast<size_t>(page_size);
  // Dividing first keeps the test itself from overflowing.
  if (p > std::numeric_limits<size_t>::max() / s) return std::numeric_limits<size_t>::max();
  return p * s;
}

}  // namespace

size_t ProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

size_t TotalPhysicalMemory() { return PagesToBytes(sysconf(_SC_PHYS_PAGES)); }

size_t AvailablePhysicalMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string key, unit;
    unsigned long long kib = 0;
    // A line with no number after its key is skipped; its own stream keeps that failure from the
    // next line.
    if (!(fields >> key >> kib) || key != "MemAvailable:") continue;
    fields >> unit;
    if (unit != "kB") break;
    const unsigned long long max_kib = std::numeric_limits<size_t>::max() / 1024;
    return kib > max_kib ? std::numeric_limits<size_t>::max() : static_cast<size_t>(kib) * 1024;
  }
  // Kernels before 3.14 have no MemAvailable: free pages are the closest figure.
  return PagesToBytes(sysconf(_SC_AVPHYS_PAGES));
}

// capacity counts the terminating null, so "/tmp" needs 5; on failure directory is left unchanged.
bool CurrentDirectory(std::string& directory, size_t capacity) {
  // An empty vector's data() may be null, for which glibc's getcwd would allocate a buffer that
  // nothing here frees.
  if (capacity == 0) {
    errno = ERANGE;
    return false;
  }
  std::vector<char> buffer(capacity);
  if (!getcwd(buffer.data(), buffer.size())) return false;
  directory = buffer.data();
  return true;
}

bool ChangeDirectory(const char* directory) {
  if (!directory) {
    errno = EFAULT;
    return false;
  }
  return chdir(directory) == 0;
}

std::string ErrorText(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns the text, in buffer or in static storage.
  return strerror_r(error_number, buffer, sizeof buffer);
}

}  // namespace ormo::platform
