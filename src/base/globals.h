#pragma once
// Process-wide objects of the algorithm library besides the predefined neighbourhoods
// (neighbourhood.h). The resolution that stands for an undefined one is the core constant
// DefaultResolution (vector3d.h), shared by every translation unit.
#include <mutex>

#include "vector3d.h"

namespace ormo {

// Serialises FFT planning, which the FFT back ends do not allow concurrently. Free at load.
extern std::mutex FFTMutex;

}  // namespace ormo
