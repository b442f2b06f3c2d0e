#include "labels/labeled_image.h"

namespace ormo {

template class LabeledImage3d<unsigned short, bool>;

}  // namespace ormo
