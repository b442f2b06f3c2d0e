#pragma once
// The three whole passes of the Lanczos resampling kept beside the fast one: an x pass into a
// float image, a y pass into another, and a z pass into the result, every sum over all 2a + 3
// taps in tap order, with the weights, the clamping and the conversion to T written out as
// before. The fast code must reproduce it bit for bit. Parameters are the caller's to check.
#include <cfloat>
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "image3d.h"

namespace reference {

inline int LanczosSize(size_t size, float factor) {
  const float scaled = static_cast<float>(size) * factor;
  return static_cast<int>(static_cast<float>(static_cast<double>(scaled) + 0.5));
}

inline double LanczosKernel(double x, int a) {
  constexpr double kPi = 3.14159265358979;
  auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(kPi * v) / (kPi * v); };
  if (x == 0) return 1.0;
  if (x <= -a || x >= a) return 0.0;
  return sinc(x) * sinc(x / a);
}

// For every output index along an axis its 2a + 3 clamped source indices and weights.
inline void LanczosTaps(int in_len, int out_len, float f, int a, std::vector<int>& index,
                        std::vector<double>& weight) {
  const int count = 2 * a + 3, half = count / 2;
  index.assign(static_cast<size_t>(out_len) * count, 0);
  weight.assign(static_cast<size_t>(out_len) * count, 0.0);
  for (int i = 0; i < out_len; ++i) {
    const double c = (1.0 / f - 1.0) / 2.0 + static_cast<double>(static_cast<float>(i) / f);
    const int n = static_cast<int>(std::floor(c));
    const double frac = c - n;
    double sum = 0;
    for (int p = 0; p < count; ++p) {
      double& w = weight[static_cast<size_t>(i) * count + p];
      w = LanczosKernel((p - half) - frac, a);
      sum += w;
      const int s = n + p - half;
      index[static_cast<size_t>(i) * count + p] = s < 0 ? 0 : (s > in_len - 1 ? in_len - 1 : s);
    }
    for (int p = 0; p < count; ++p) weight[static_cast<size_t>(i) * count + p] /= sum;
  }
}

template <class T>
T FromLanczosSum(double v) {
  if constexpr (std::is_same_v<T, float>) {
    if (std::isnan(v)) return static_cast<float>(v);
    if (v < -FLT_MAX) v = -FLT_MAX;
    if (v > FLT_MAX) v = FLT_MAX;
    return static_cast<float>(v);
  } else {
    const double hi =
        std::is_same_v<T, bool> ? 1.0 : static_cast<double>(std::numeric_limits<T>::max());
    if (!(v > 0)) v = 0;
    if (v > hi) v = hi;
    const auto r = static_cast<unsigned>(static_cast<float>(v + 0.5));
    if constexpr (std::is_same_v<T, bool>) return r == 1;
    else return static_cast<T>(r);
  }
}

// The result of lanczos_resample(&in, out, f, a) as a new image (size, offset, resolution and
// voxels; the description is the caller's): the passes of the library as they were.
template <class T>
ormo::Image3d<T> LanczosResample(const ormo::Image3d<T>& input, ormo::Vector3d<float> f, int a) {
  const ormo::Image3d<T>* in = &input;
  const ormo::Vector3d<int> size(in->GetSize());
  const ormo::Vector3d<int> new_size(LanczosSize(in->GetSizeX(), f.x),
                                     LanczosSize(in->GetSizeY(), f.y),
                                     LanczosSize(in->GetSizeZ(), f.z));
  const size_t nx = static_cast<size_t>(new_size.x), ny = static_cast<size_t>(new_size.y),
               nz = static_cast<size_t>(new_size.z);
  const size_t sy = static_cast<size_t>(size.y), sz = static_cast<size_t>(size.z);
  const int count = 2 * a + 3;
  std::vector<int> index;
  std::vector<double> weight;

  ormo::Image3d<float> tmp1;
  tmp1.MakeRoom(nx, sy, sz);
  LanczosTaps(size.x, new_size.x, f.x, a, index, weight);
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y) {
      const T* src = in->GetVoxelAddr(0, y, z);
      float* dst = tmp1.GetVoxelAddr(0, y, z);
      for (size_t i = 0; i < nx; ++i) {
        const int* idx = &index[i * count];
        const double* w = &weight[i * count];
        double sum = 0;
        for (int p = 0; p < count; ++p) sum += static_cast<double>(src[idx[p]]) * w[p];
        dst[i] = static_cast<float>(sum);
      }
    }

  ormo::Image3d<float> tmp2;
  tmp2.MakeRoom(nx, ny, sz);
  std::vector<double> acc(nx);
  LanczosTaps(size.y, new_size.y, f.y, a, index, weight);
  for (size_t z = 0; z < sz; ++z)
    for (size_t k = 0; k < ny; ++k) {
      std::fill(acc.begin(), acc.end(), 0.0);
      for (int p = 0; p < count; ++p) {
        const double w = weight[k * count + p];
        const float* src = tmp1.GetVoxelAddr(0, static_cast<size_t>(index[k * count + p]), z);
        for (size_t x = 0; x < nx; ++x) acc[x] += static_cast<double>(src[x]) * w;
      }
      float* dst = tmp2.GetVoxelAddr(0, k, z);
      for (size_t x = 0; x < nx; ++x) dst[x] = static_cast<float>(acc[x]);
    }
  tmp1.DisposeData();

  ormo::Image3d<T> out;
  out.MakeRoom(nx, ny, nz);
  out.SetOffset(in->GetOffset());
  out.SetResolution(ormo::Resolution(in->GetResolution().GetRes() * f));
  LanczosTaps(size.z, new_size.z, f.z, a, index, weight);
  const size_t slice = nx * ny;
  acc.assign(slice, 0.0);
  for (size_t l = 0; l < nz; ++l) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int p = 0; p < count; ++p) {
      const double w = weight[l * count + p];
      const float* src = tmp2.GetVoxelAddr(0, 0, static_cast<size_t>(index[l * count + p]));
      for (size_t i = 0; i < slice; ++i) acc[i] += static_cast<double>(src[i]) * w;
    }
    T* dst = out.GetVoxelAddr(0, 0, l);
    for (size_t i = 0; i < slice; ++i) dst[i] = FromLanczosSum<T>(acc[i]);
  }
  return out;
}

}  // namespace reference
