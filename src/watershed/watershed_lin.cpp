/*
 * Runs the flooding and toboggan engines, in 2D and 3D, on image objects. Each entry point checks
 * its arguments, converts the image sizes into a grid, sizes the output and calls a dispatcher,
 * whose label array TakeLabels copies and frees. The checks made here come before MakeRoom, so an
 * input they refuse leaves the output untouched. Only the flooding entry points test for NaN.
 */
#include "watershed/watershed_lin.h"

#include <algorithm>
#include <memory>
#include <string>

#include "base/assertion.h"
#include "watershed/wsengine_2d.h"
#include "watershed/wsengine_3d.h"
#include "watershed/wsengine_kernels.h"

namespace ormo {

namespace {

// The image's sizes for the engine; InternalException "<engine> => invalid image size" when its
// framed grid does not fit 32-bit positions.
template <class T>
wsengine_detail::Grid EngineGrid(const Image3d<T>& in, bool frame_z, const char* engine) {
  // Each extent is compared with the limit before it is converted, so the casts to long long
  // cannot change a value. MakeGrid then decides whether the grid as a whole fits.
  const size_t limit = static_cast<size_t>(INT_MAX);
  wsengine_detail::Grid g;
  if (in.GetSizeX() > limit || in.GetSizeY() > limit || in.GetSizeZ() > limit ||
      !wsengine_detail::MakeGrid(static_cast<long long>(in.GetSizeX()),
                                 static_cast<long long>(in.GetSizeY()),
                                 static_cast<long long>(in.GetSizeZ()), frame_z, g))
    throw InternalException(std::string(engine) + " => invalid image size");
  return g;
}

// The flooding's own refusal of NaN, made before the output is touched.
template <class T>
void RefuseNaN(const Image3d<T>& in, const wsengine_detail::Grid& g) {
  if (wsengine_detail::HasNaN(in.GetFirstVoxelAddr(), g))
    throw InternalException("GenericWatershed => the input contains NaN");
}

// Copies the engine's labels into output (already sized) and releases them.
void TakeLabels(int* labels, Image3d<int>& output) {
  // Ownership is taken before the copy, so the array is released however the function ends. It is
  // freed with delete[], so the engine must supply memory from new[], with at least
  // output.GetImageSize() elements.
  const std::unique_ptr<int[]> owned(labels);
  std::copy(owned.get(), owned.get() + output.GetImageSize(), output.GetFirstVoxelAddr());
}

}  // namespace

template <class T>
void WatershedLin2D(const Image3d<T>& in_grad, Image3d<int>& output, int connectivity) {
  ORMO_ASSERT_THROW(connectivity == 4 || connectivity == 8, "Unsupported connectivity required",
                    "ormo::WatershedLin2D");
  ORMO_ASSERT_THROW(in_grad.GetSizeZ() == 1, "Algorithm works for 2D images only",
                    "ormo::WatershedLin2D");
  // The grid gets no frame in z for a single slice. The 3D entry points request one even when the
  // image has only one slice.
  const wsengine_detail::Grid g = EngineGrid(in_grad, false, "Watershed");
  RefuseNaN(in_grad, g);
  // TakeLabels takes its element count from output, so the sizing has to come first. If the engine
  // throws after this, output has its new size but no labels.
  output.MakeRoom(in_grad.GetSize());
  TakeLabels(WatershedLinDispatch2D(in_grad.GetFirstVoxelAddr(), g.w, g.h, true, connectivity),
             output);
}

template <class T>
void WatershedLin(const Image3d<T>& in_grad, Image3d<int>& output, int connectivity, bool lines) {
  // 4 and 8 are accepted here beside 6, 18 and 26 whatever the depth of the image; the value goes
  // to the dispatcher unchanged.
  ORMO_ASSERT_THROW(connectivity == 4 || connectivity == 8 || connectivity == 6 ||
                        connectivity == 18 || connectivity == 26,
                    "Unsupported connectivity required", "ormo::WatershedLin");
  const wsengine_detail::Grid g = EngineGrid(in_grad, true, "Watershed");
  RefuseNaN(in_grad, g);
  output.MakeRoom(in_grad.GetSize());
  // Declared outside the try block so that TakeLabels can run after it and only errors raised by
  // the engine are translated. If the engine throws, nothing has been assigned and there is
  // nothing to free here.
  int* labels = nullptr;
  try {
    labels = WatershedLinDispatch3D(in_grad.GetFirstVoxelAddr(), g.w, g.h, g.d, true, connectivity,
                                    lines);
  } catch (const char* text) {
    // The voxel sorts report with a bare string; callers catch LibException.
    throw InternalException(text);
  }
  TakeLabels(labels, output);
}

template <class T>
void WatershedToboggan2D(const Image3d<T>& in_grad, Image3d<int>& output, int connectivity) {
  ORMO_ASSERT_THROW(connectivity == 4 || connectivity == 8, "Unsupported connectivity required",
                    "ormo::WatershedToboggan2D");
  ORMO_ASSERT_THROW(in_grad.GetSizeZ() == 1, "Algorithm works for 2D images only",
                    "ormo::WatershedToboggan2D");
  // The name passed here only sets the start of the refusal text, "Toboggan => invalid image
  // size".
  const wsengine_detail::Grid g = EngineGrid(in_grad, false, "Toboggan");
  output.MakeRoom(in_grad.GetSize());
  TakeLabels(TobogganDispatch2D(in_grad.GetFirstVoxelAddr(), g.w, g.h, true, connectivity), output);
}

template <class T>
void WatershedToboggan(const Image3d<T>& in_grad, Image3d<int>& output, int connectivity,
                       bool lines) {
  ORMO_ASSERT_THROW(connectivity == 4 || connectivity == 8 || connectivity == 6 ||
                        connectivity == 18 || connectivity == 26,
                    "Unsupported connectivity required", "ormo::WatershedToboggan");
  const wsengine_detail::Grid g = EngineGrid(in_grad, true, "Toboggan");
  output.MakeRoom(in_grad.GetSize());
  // The dispatcher's result goes straight into TakeLabels, so no raw pointer is left to manage in
  // this function.
  TakeLabels(
      TobogganDispatch3D(in_grad.GetFirstVoxelAddr(), g.w, g.h, g.d, true, connectivity, lines),
      output);
}

#define ORMO_INST_WATERSHED_LIN_(T)                                         \
  template void WatershedLin2D(const Image3d<T>&, Image3d<int>&, int);      \
  template void WatershedLin(const Image3d<T>&, Image3d<int>&, int, bool);  \
  template void WatershedToboggan2D(const Image3d<T>&, Image3d<int>&, int); \
  template void WatershedToboggan(const Image3d<T>&, Image3d<int>&, int, bool);
// Instantiates the four entry points for each listed voxel type; their bodies are in this source
// file, so other types would not link.
ORMO_WATERSHED_LIN_TYPES(ORMO_INST_WATERSHED_LIN_)
#undef ORMO_INST_WATERSHED_LIN_

}  // namespace ormo
