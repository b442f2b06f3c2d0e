#pragma once
// Extra memory of one call: the peak resident size during the call above the resident size
// before it, through Linux's resettable high-water mark (/proc/self/clear_refs, "5"). Memory the
// call's result keeps counts too, so subtract the output's bytes where the input was not sized.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace ormo_bench {

// VmRSS or VmHWM of this process in bytes; 0 where /proc does not tell.
inline size_t ProcStatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::stoull(line.substr(n + 1)) * 1024;
  return 0;
}

// Calls f and returns the peak resident bytes it added.
template <class F>
size_t ExtraPeakBytes(F&& f) {
  // Free memory malloc still holds from earlier work goes back first, or the call would reuse it
  // unseen.
  malloc_trim(0);
  if (std::FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", c);
    std::fclose(c);
  }
  const size_t before = ProcStatusBytes("VmRSS");
  f();
  const size_t peak = ProcStatusBytes("VmHWM");
  return peak > before ? peak - before : 0;
}

}  // namespace ormo_bench
