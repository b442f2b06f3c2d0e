// Stand-in for the outside tracking library: the gateway's only contract with it is this call
// and this error type. The stand-in records every call so tests can see what the gateway passed.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace zent {

// Text built printf-style from a format and its arguments; what() returns it.
class Error : public std::exception {
public:
  explicit Error(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  const char* what() const noexcept override { return text_.c_str(); }

private:
  std::string text_;
};

// Throws Error when idir starts with "zent-error:", with the rest of idir as its text.
void GcLabTracking(const char* idir, const char* odir, size_t num_slices, size_t num_frames,
                   float curv_weight, float fg_weight, float bg_weight, size_t max_iter,
                   size_t min_size, size_t overlap);

namespace stub {

struct Call {
  std::string idir, odir;
  size_t num_slices, num_frames;
  float curv_weight, fg_weight, bg_weight;
  size_t max_iter, min_size, overlap;
};

// Calls made in this process, oldest first. Each call is also appended as one line to the file
// named by the environment variable ZENT_STUB_LOG, when it is set.
std::vector<Call>& Calls();
std::string FormatCall(const Call& call);

}  // namespace stub
}  // namespace zent
