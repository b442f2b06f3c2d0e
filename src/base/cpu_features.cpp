#include "base/cpu_features.h"

namespace ormo {

namespace detail {
bool baselineKernels = false;
bool noAvx512Kernels = false;
}  // namespace detail

bool UseAvx2Kernels() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && !detail::baselineKernels;
#else
  return false;
#endif
}

bool UseAvx512Kernels() {
#if defined(__x86_64__)
  // The check includes the system saving the wide registers.
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512 && !detail::baselineKernels && !detail::noAvx512Kernels;
#else
  return false;
#endif
}

}  // namespace ormo
