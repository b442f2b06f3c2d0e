/*
 * Copies the framed level-set grid into image-sized masks and label arrays. CreateMask and
 * CreateLabels choose a virtual method, which ends in one of the helpers below, and these share
 * WalkInterior for skipping the frame and numbering the image voxels. The creators only keep
 * pointers to the grid and labels, so each call shows the state at that moment and both must
 * outlive the creator. Output arrays need one element for each interior voxel.
 */
#include "levelset/fls_result.h"

namespace ormo::fls {

namespace {

// Calls f(value, k) for the interior voxels of a grid in raster order, k counting image voxels.
// The 2D walk covers slice 0; the 3D walk every interior slice.
template <class F>
void WalkInterior(Grid<int> const& g, bool threeD, F f) {
  // The sizes are unsigned, so a dimension below 2 would wrap to a huge count in the subtraction.
  // A size of exactly 2 is all frame and visits nothing.
  if (g.sizeX < 2 || g.sizeY < 2 || (threeD && g.sizeZ < 2)) return;
  const size_t w = g.sizeX - 2, h = g.sizeY - 2, d = threeD ? g.sizeZ - 2 : 1;
  // Starts at the first interior voxel. In a 5 x 4 slice that is index 6; the row covers 6 to 8,
  // ends at 9, and adding 2 skips the frame on both sides to reach 11. After the last row v stands
  // at 16, and two more rows of 5 lead to 26, the first interior voxel of the next slice.
  const int* v = g.values.data() + (threeD ? g.sliceSize : 0) + g.sizeX + 1;
  size_t k = 0;
  for (size_t z = 0; z < d; ++z, v += 2 * g.sizeX) {
    for (size_t y = 0; y < h; ++y, v += 2) {
      for (size_t x = 0; x < w; ++x, ++v, ++k) f(v, k);
    }
  }
}

void MaskAll(Grid<int> const& g, bool threeD, bool* out, NHA_Predicate const* p) {
  WalkInterior(g, threeD, [&](const int* v, size_t k) { out[k] = (*p)(v); });
}

void MaskDomain(Grid<int> const& g, bool threeD, bool* out, NHA_Predicate const* p) {
  WalkInterior(g, threeD, [&](const int* v, size_t k) {
    // k advances for skipped voxels too, so the written elements stay aligned with the image. The
    // caller should fill out beforehand, as skipped elements keep their old content.
    if (*v != 5) out[k] = (*p)(v);
  });
}

void Labels(Grid<int> const& g, bool threeD, unsigned short* out, bool all) {
  WalkInterior(g, threeD, [&](const int* v, size_t k) {
    // For grid values -1, 0, 1, 5 the full walk writes 1, 1, 0, 1; the domain walk writes 1, 1, 0
    // and leaves the fourth element alone.
    if (all || *v != 5) out[k] = *v == 1 ? 0 : 1;
  });
}

void GridLabels(Grid<int> const& g, bool threeD, std::valarray<unsigned short> const& labels,
                unsigned short* out, bool all) {
  const int* first = g.values.data();
  WalkInterior(g, threeD, [&](const int* v, size_t k) {
    // Labels are indexed like the framed grid, not like the image, so the offset from the first
    // grid value is used rather than k. In the 5 x 4 slice image voxel 0 has its label at index 6.
    if (all || *v != 5) out[k] = labels[static_cast<size_t>(v - first)];
  });
}

}  // namespace

void ResultCreator::CreateMask(bool* out, ResType type, bool domainOnly) const {
  switch (type) {
    case Inside: domainOnly ? InsideMaskDomain(out) : InsideMaskAll(out); break;
    case Front: domainOnly ? FrontMaskDomain(out) : FrontMaskAll(out); break;
    case Outside: domainOnly ? OutsideMaskDomain(out) : OutsideMaskAll(out); break;
    case InsideOrFront:
      domainOnly ? InsideOrFrontMaskDomain(out) : InsideOrFrontMaskAll(out);
      break;
    case OutsideOrFront:
      domainOnly ? OutsideOrFrontMaskDomain(out) : OutsideOrFrontMaskAll(out);
      break;
    case InsideOrOutside:
      domainOnly ? InsideOrOutsideMaskDomain(out) : InsideOrOutsideMaskAll(out);
      break;
    default: break;
  }
}

void ResultCreator::CreateLabels(unsigned short* out, bool all) const {
  all ? LabelsAll(out) : LabelsDomain(out);
}

NHA_ResultCreator::NHA_ResultCreator(Grid<int> const* grid) : grid(grid) {}

// The mask methods differ only in the predicate they pass on. Since PredicateMaskAll and
// PredicateMaskDomain are virtual, a derived class changes the walk of all twelve by overriding
// these two.
void NHA_ResultCreator::InsideMaskAll(bool* out) const { PredicateMaskAll(out, &inside_); }
void NHA_ResultCreator::InsideMaskDomain(bool* out) const { PredicateMaskDomain(out, &inside_); }
void NHA_ResultCreator::FrontMaskAll(bool* out) const { PredicateMaskAll(out, &front_); }
void NHA_ResultCreator::FrontMaskDomain(bool* out) const { PredicateMaskDomain(out, &front_); }
void NHA_ResultCreator::OutsideMaskAll(bool* out) const { PredicateMaskAll(out, &outside_); }
void NHA_ResultCreator::OutsideMaskDomain(bool* out) const {
  PredicateMaskDomain(out, &outside_);
}
// This predicate tests for values below 1, so it covers -1 and 0 and leaves out 5.
void NHA_ResultCreator::InsideOrFrontMaskAll(bool* out) const {
  PredicateMaskAll(out, &insideOrFront_);
}
void NHA_ResultCreator::InsideOrFrontMaskDomain(bool* out) const {
  PredicateMaskDomain(out, &insideOrFront_);
}
void NHA_ResultCreator::OutsideOrFrontMaskAll(bool* out) const {
  PredicateMaskAll(out, &outsideOrFront_);
}
void NHA_ResultCreator::OutsideOrFrontMaskDomain(bool* out) const {
  PredicateMaskDomain(out, &outsideOrFront_);
}
void NHA_ResultCreator::InsideOrOutsideMaskAll(bool* out) const {
  PredicateMaskAll(out, &insideOrOutside_);
}
void NHA_ResultCreator::InsideOrOutsideMaskDomain(bool* out) const {
  PredicateMaskDomain(out, &insideOrOutside_);
}

void NHA_ResultCreator::LabelsAll(unsigned short* out) const { Labels(*grid, false, out, true); }
void NHA_ResultCreator::LabelsDomain(unsigned short* out) const {
  Labels(*grid, false, out, false);
}
// The predicate is dereferenced at each visited voxel and must not be null; callers may pass one
// of their own.
void NHA_ResultCreator::PredicateMaskAll(bool* out, NHA_Predicate const* predicate) const {
  MaskAll(*grid, false, out, predicate);
}
void NHA_ResultCreator::PredicateMaskDomain(bool* out, NHA_Predicate const* predicate) const {
  MaskDomain(*grid, false, out, predicate);
}

// Replaces only the walks: the 2D one would read slice 0, which belongs to the frame in a 3D grid.
NHA_ResultCreator3D::NHA_ResultCreator3D(Grid<int> const* grid) : NHA_ResultCreator(grid) {}

void NHA_ResultCreator3D::LabelsAll(unsigned short* out) const { Labels(*grid, true, out, true); }
void NHA_ResultCreator3D::LabelsDomain(unsigned short* out) const {
  Labels(*grid, true, out, false);
}
void NHA_ResultCreator3D::PredicateMaskAll(bool* out, NHA_Predicate const* predicate) const {
  MaskAll(*grid, true, out, predicate);
}
void NHA_ResultCreator3D::PredicateMaskDomain(bool* out, NHA_Predicate const* predicate) const {
  MaskDomain(*grid, true, out, predicate);
}

// The label array must have an element for every grid voxel, frame included, because GridLabels
// uses grid positions to index it.
Lab_NHA_ResultCreator::Lab_NHA_ResultCreator(Grid<int> const* grid,
                                             std::valarray<unsigned short> const* labels)
    : NHA_ResultCreator(grid), labels(labels) {}

void Lab_NHA_ResultCreator::LabelsAll(unsigned short* out) const {
  GridLabels(*grid, false, *labels, out, true);
}
void Lab_NHA_ResultCreator::LabelsDomain(unsigned short* out) const {
  GridLabels(*grid, false, *labels, out, false);
}

Lab_NHA_ResultCreator3D::Lab_NHA_ResultCreator3D(Grid<int> const* grid,
                                                 std::valarray<unsigned short> const* labels)
    : Lab_NHA_ResultCreator(grid, labels) {}

void Lab_NHA_ResultCreator3D::LabelsAll(unsigned short* out) const {
  GridLabels(*grid, true, *labels, out, true);
}
void Lab_NHA_ResultCreator3D::LabelsDomain(unsigned short* out) const {
  GridLabels(*grid, true, *labels, out, false);
}
// These two overrides repeat those of NHA_ResultCreator3D because this class derives from the 2D
// labelled creator. Without them the labels would cover the volume while the masks still walked
// slice 0.
void Lab_NHA_ResultCreator3D::PredicateMaskAll(bool* out, NHA_Predicate const* predicate) const {
  MaskAll(*grid, true, out, predicate);
}
void Lab_NHA_ResultCreator3D::PredicateMaskDomain(bool* out,
                                                  NHA_Predicate const* predicate) const {
  MaskDomain(*grid, true, out, predicate);
}

}  // namespace ormo::fls
