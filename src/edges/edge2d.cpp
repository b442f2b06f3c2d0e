#include "edges/edge2d.h"

#include <vector>

#include "edges/edge_kernel.h"
#include "edges/edge_masks.h"

namespace ormo {

namespace {

using edge::Mask;

// Masks from tables of 3x3 coefficients, tapped in the order of the coefficients.
template <class C, size_t N>
std::vector<Mask> Masks2D(const int* const (&tables)[N]) {
  std::vector<Mask> masks(N);
  for (size_t m = 0; m < N; ++m)
    for (int k = 0; k < 9; ++k) edge::AddTap<C>(masks[m], k / 3 - 1, k % 3 - 1, 0, tables[m][k]);
  return masks;
}

template <class C>
void ApplyCompassMasks2D(const Image3d<C>& in, Image3d<C>& out, const int (&table)[8][9]) {
  const int* const tables[8] = {table[0], table[1], table[2], table[3],
                                table[4], table[5], table[6], table[7]};
  edge::ApplyCompassMasks(in, out, Masks2D<C>(tables), edge::PositiveSum(table[0], 9), false);
}

template <class C>
void SobelMagnitude2D(const Image3d<C>& in, Image3d<C>& out) {
  const int* const tables[2] = {edge::SobelMaskX2D, edge::SobelMaskY2D};
  edge::ApplyGradientMasks(in, out, Masks2D<C>(tables), 4.0, false);
}

template <class C>
void LaplaceResponse2D(const Image3d<C>& in, Image3d<C>& out) {
  Mask mask;
  edge::AddTap<C>(mask, 0, 0, 0, -4);
  for (const int d : {1, -1}) edge::AddTap<C>(mask, d, 0, 0, 1);
  for (const int d : {1, -1}) edge::AddTap<C>(mask, 0, d, 0, 1);
  edge::ApplyLaplaceMask(in, out, mask, true, false);
}

template <class C>
void RobertsMagnitude2D(const Image3d<C>& in, Image3d<C>& out) {
  static constexpr edge::CornerPair kDiagonals[2] = {{{0, 0, 0}, {1, 1, 0}}, {{0, 1, 0}, {1, 0, 0}}};
  edge::ApplyRobertsPairs(in, out, kDiagonals, false);
}

}  // namespace

template <class T>
void Sobel2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { SobelMagnitude2D(i, o); });
}

template <class T>
void Prewitt2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(
      in, out, [](const auto& i, auto& o) { ApplyCompassMasks2D(i, o, edge::PrewittMasks2D); });
}

template <class T>
void Kirsch2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(
      in, out, [](const auto& i, auto& o) { ApplyCompassMasks2D(i, o, edge::KirschMasks2D); });
}

template <class T>
void Robinson2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(
      in, out, [](const auto& i, auto& o) { ApplyCompassMasks2D(i, o, edge::RobinsonMasks2D); });
}

template <class T>
void CompassSobel2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) {
    ApplyCompassMasks2D(i, o, edge::CompassSobelMasks2D);
  });
}

template <class T>
void Roberts2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { RobertsMagnitude2D(i, o); });
}

template <class T>
void Laplace2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { LaplaceResponse2D(i, o); });
}

#define ORMO_INST_EDGE2D_(T)                                             \
  template void Sobel2D<T>(const Image3d<T>&, Image3d<T>&);              \
  template void Prewitt2D<T>(const Image3d<T>&, Image3d<T>&);            \
  template void Kirsch2D<T>(const Image3d<T>&, Image3d<T>&);             \
  template void Robinson2D<T>(const Image3d<T>&, Image3d<T>&);           \
  template void CompassSobel2D<T>(const Image3d<T>&, Image3d<T>&);       \
  template void Roberts2D<T>(const Image3d<T>&, Image3d<T>&);            \
  template void Laplace2D<T>(const Image3d<T>&, Image3d<T>&);
ORMO_EDGE_TYPES(ORMO_INST_EDGE2D_)
#undef ORMO_INST_EDGE2D_

}  // namespace ormo
