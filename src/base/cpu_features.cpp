#include "base/cpu_features.h"

namespace ormo {

namespace detail {
bool baselineKernels = false;
}  // namespace detail

bool UseAvx2Kernels() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && !detail::baselineKernels;
#else
  return false;
#endif
}

}  // namespace ormo
