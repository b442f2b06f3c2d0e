/*
 * Records each tracking call instead of tracking anything, and throws on request. GcLabTracking
 * stores its arguments in the process-wide list behind Calls(), appends them as a text line when a
 * log is named, and only then looks for the error prefix, so a call that ends in an exception is
 * recorded too.
 */
#include "zent.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zent {

Error::Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The arguments are walked twice, first to measure the text and then to write it. The first
  // vsnprintf uses up its va_list, so the second needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    text_.assign(buffer.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

namespace stub {

std::vector<Call>& Calls() {
  static std::vector<Call> calls;
  return calls;
}

std::string FormatCall(const Call& c) {
  char numbers[512];
  std::snprintf(numbers, sizeof numbers, "%zu %zu %.9g %.9g %.9g %zu %zu %zu", c.num_slices,
                c.num_frames, c.curv_weight, c.fg_weight, c.bg_weight, c.max_iter, c.min_size,
                c.overlap);
  return "idir=" + c.idir + " odir=" + c.odir + " " + numbers;
}

}  // namespace stub

void GcLabTracking(const char* idir, const char* odir, size_t num_slices, size_t num_frames,
                   float curv_weight, float fg_weight, float bg_weight, size_t max_iter,
                   size_t min_size, size_t overlap) {
  const stub::Call call{idir, odir, num_slices, num_frames, curv_weight, fg_weight, bg_weight,
                        max_iter, min_size, overlap};
  stub::Calls().push_back(call);
  if (const char* log = std::getenv("ZENT_STUB_LOG")) {
    if (std::FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", stub::FormatCall(call).c_str());
      std::fclose(f);
    }
  }
  static const char trigger[] = "zent-error:";
  // sizeof counts the terminating null, hence the minus 1: 11 characters are compared, and
  // "zent-error:disk" throws "disk".
  if (std::strncmp(idir, trigger, sizeof trigger - 1) == 0)
    throw Error("%s", idir + sizeof trigger - 1);
}

}  // namespace zent
