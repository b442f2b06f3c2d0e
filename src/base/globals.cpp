#include "base/globals.h"

namespace ormo {

// Constant-initialised, so it is usable before any other global of the library is built.
std::mutex FFTMutex;

}  // namespace ormo
