// Exported instances of the value types.
#include "rgb.h"
#include "voi.h"

namespace ormo {

template struct VOI<T_pair<int, size_t>>;
template struct VOI<T_pair<size_t, size_t>>;
template struct VOI<T_pair<float, float>>;
template struct RGB_generic<unsigned char>;
template struct RGB_generic<unsigned short>;

}  // namespace ormo
