#include "morphology/ball_morphology.h"

#include <cmath>
#include <limits>
#include <string>

#include "conversions.h"
#include "exceptions.h"
#include "voi.h"
#include "distance/distance_transform.h"
#include "intensity/threshold.h"

namespace ormo {

namespace {

const float kLargest = std::numeric_limits<float>::max();

void CheckRadius(float radius, const char* function) {
  if (!(radius >= 0.0f))
    throw InternalException(std::string(function) + ": Ball radius must be a non-negative number.");
}

// The padding of the closing and the opening: r in whole voxels per axis, none along z for a
// single slice (padding there would turn a 2D image into a thin slab).
Vector3d<size_t> BorderOf(const Image3d<bool>& in, float radius) {
  const Vector3d<int> v = MicronsToVoxels(Vector3d<float>(radius, radius, radius), in.GetResolution());
  return Vector3d<size_t>(size_t(v.x), size_t(v.y), in.GetSizeZ() == 1 ? 0 : size_t(v.z));
}

// Pads with fill, runs the two distance steps and removes the padding again. closing: dilate
// then erode, else erode then dilate.
void PaddedComposite(const Image3d<bool>& in, Image3d<bool>& out, float radius, bool closing) {
  if (in.GetImageSize() == 0) {
    out = in;
    out.SetDescription(in.GetDescription());
    return;
  }
  const float rr = radius * radius;
  const Vector3d<float> offset = in.GetOffset();
  const Vector3d<size_t> border = BorderOf(in, radius);
  out = in;
  out.SetDescription(in.GetDescription());
  out.PadImage(border, !closing);
  Image3d<float> fimg;
  BinaryToScalar(out, fimg);
  if (closing) {
    HybridSaito(fimg, 0, 0.0f, false);
    Threshold(fimg, 0.0f, rr, 1.0f, 0.0f);
    HybridSaito(fimg, 0, 0.0f, false);
    Threshold(fimg, out, rr, kLargest);
  } else {
    HybridSaito(fimg, 0, 1.0f, false);
    Threshold(fimg, 0.0f, rr, 0.0f, 1.0f);
    HybridSaito(fimg, 0, 1.0f, false);
    Threshold(fimg, out, 0.0f, rr);
  }
  out.RemovePadding(border);
  // Padding and unpadding move the offset by the same microns, but not exactly in float.
  out.SetOffset(offset);
}

}  // namespace

void Dilation(const Image3d<bool>& in, Image3d<bool>& out, float radius) {
  CheckRadius(radius, "Dilation");
  Image3d<float> fimg;
  BinaryToScalar(in, fimg);
  HybridSaito(fimg, 0, 0.0f, false);
  Threshold(fimg, out, 0.0f, radius * radius);
}

void Erosion(const Image3d<bool>& in, Image3d<bool>& out, float radius) {
  CheckRadius(radius, "Erosion");
  Image3d<float> fimg;
  BinaryToScalar(in, fimg);
  HybridSaito(fimg, 0, 1.0f, false);
  Threshold(fimg, out, radius * radius, kLargest);
}

void Closing(const Image3d<bool>& in, Image3d<bool>& out, float radius) {
  CheckRadius(radius, "Closing");
  PaddedComposite(in, out, radius, true);
}

void Opening(const Image3d<bool>& in, Image3d<bool>& out, float radius) {
  CheckRadius(radius, "Opening");
  PaddedComposite(in, out, radius, false);
}

}  // namespace ormo
