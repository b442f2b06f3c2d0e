#include "distance/distance_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/cpu_features.h"
#include "base/scratch_memory.h"

namespace ormo {

namespace {

// Saito's mark for "no feature reached" (10000 after the square root).
constexpr float kSaitoUnreached = 1e8f;
// Start value of the chamfer transforms and result of EDM without features.
constexpr float kFar = 10000.0f;
// The in-slice offsets are 16-bit; the marker holds the axis sizes themselves.
constexpr size_t kMaxOffsetAxis = 65535;

struct Steps {
  float x, y, z;
};

Steps CheckedSteps(const Image3d<float>& image, const char* name) {
  const Vector3d<float> res = image.GetResolution().GetRes();
  for (const float r : {res.x, res.y, res.z}) {
    if (!(r > 0.0f) || !std::isfinite(r))
      throw InternalException(std::string(name) + ": resolution must be positive and finite.");
  }
  return {1.0f / res.x, 1.0f / res.y, 1.0f / res.z};
}

void CheckOffsetAxes(const Image3d<float>& image, const char* name) {
  if (image.GetWidth() > kMaxOffsetAxis || image.GetHeight() > kMaxOffsetAxis ||
      image.GetNumSlices() > kMaxOffsetAxis)
    throw InternalException(std::string(name) + ": image axis longer than 65535 voxels.");
}

// s2·i·i formed as (s2·i)·i, which every squared step of the passes is.
ORMO_KERNEL_INLINE float SquaredStep(float s2, float fi) { return (s2 * fi) * fi; }

// table[i] = s2·i·i for i < n. Entry 0 is 0 even for an infinite step.
std::vector<float> SquaredSteps(size_t n, float s2) {
  std::vector<float> table(n);
  for (size_t i = 0; i < n; ++i) table[i] = SquaredStep(s2, static_cast<float>(i));
  if (n > 0) table[0] = 0.0f;
  return table;
}

void TakeRoots(Image3d<float>& image) {
  for (float& v : image) v = std::sqrt(v);
}

// ---- Saito's separable passes -------------------------------------------------------------

// Eight lanes held in vector variables, so that a loop's state stays in registers instead of
// going through memory.
typedef float EnvF8 __attribute__((vector_size(32)));
typedef std::int32_t EnvI8 __attribute__((vector_size(32)));
typedef std::uint64_t EnvU2 __attribute__((vector_size(16)));
constexpr size_t kVecLanes = 8;

// Whether a lane is set: the halves folded together, then the two words.
ORMO_KERNEL_INLINE bool AnyLaneOf(const EnvI8& v) {
  EnvU2 lo, hi;
  std::memcpy(&lo, &v, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof lo, sizeof hi);
  const EnvU2 both = lo | hi;
  return (both[0] | both[1]) != 0;
}

// row[x] = s2·i·i with i = min(x − a, b − x) for x in [from, to); a or b may be "none", which
// the caller gives as a far position. Where i is 0 the caller writes the 0 itself, so the loop
// has no select, which an infinite step would need.
template <class Index>
ORMO_KERNEL_INLINE void FillRowSpan(float* row, Index from, Index to, Index a, Index b, float s2) {
  for (Index x = from; x < to; ++x)
    row[x] = SquaredStep(s2, static_cast<float>(std::min(x - a, b - x)));
}

// Squared distance along the row to the nearest feature (a voxel other than `value`) of the
// row, or kSaitoUnreached for a row without features. `at` is scratch of w entries. Features
// are few, so the row is searched in chunks and filled span by span between features; Index
// holds positions and must hold three times w.
template <class Index>
ORMO_KERNEL_INLINE void SaitoRowPassOf(float* row, Index w, float value, float s2, Index* at) {
  constexpr Index kChunk = 2 * kVecLanes;
  Index n = 0;
  Index x0 = 0;
  for (; x0 + kChunk <= w; x0 += kChunk) {
    EnvF8 lo, hi;
    std::memcpy(&lo, row + x0, sizeof lo);
    std::memcpy(&hi, row + x0 + kVecLanes, sizeof hi);
    if (!AnyLaneOf((lo != value) | (hi != value))) continue;
    for (Index j = 0; j < kChunk; ++j) {
      at[n] = x0 + j;
      n += row[x0 + j] != value;
    }
  }
  for (; x0 < w; ++x0) {
    at[n] = x0;
    n += row[x0] != value;
  }
  if (n == 0) {
    std::fill(row, row + w, kSaitoUnreached);
    return;
  }
  // Left of the first feature and right of the last, the other side is taken twice the row
  // away.
  FillRowSpan<Index>(row, 0, at[0], at[0] - 2 * w, at[0], s2);
  for (Index k = 0; k + 1 < n; ++k)
    FillRowSpan<Index>(row, at[k], at[k + 1], at[k], at[k + 1], s2);
  FillRowSpan<Index>(row, at[n - 1], w, at[n - 1], at[n - 1] + 2 * w, s2);
  for (Index k = 0; k < n; ++k) row[at[k]] = 0.0f;
}

// The row pass on the h rows of w voxels at `rows`, positions held as Index.
template <class Index>
ORMO_KERNEL_INLINE void SaitoRowsWith(float* rows, size_t w, size_t h, float value, float s2) {
  std::vector<Index> at(w);
  for (size_t y = 0; y < h; ++y)
    SaitoRowPassOf<Index>(rows + y * w, static_cast<Index>(w), value, s2, at.data());
}

// Positions go through 32 bits where the row allows, which vectorises the filling.
ORMO_KERNEL_INLINE void SaitoRowsOf(float* rows, size_t w, size_t h, float value, float s2) {
  if (w <= static_cast<size_t>(std::numeric_limits<std::int32_t>::max() / 3))
    SaitoRowsWith<std::int32_t>(rows, w, h, value, s2);
  else
    SaitoRowsWith<std::int64_t>(rows, w, h, value, s2);
}

void SaitoRowsBaseline(float* rows, size_t w, size_t h, float value, float s2) {
  SaitoRowsOf(rows, w, h, value, s2);
}

#if defined(__x86_64__)
// Only conversions from integers and multiplications, so both builds give the same bits.
__attribute__((target("avx2"))) void SaitoRowsAvx2(float* rows, size_t w, size_t h, float value,
                                                   float s2) {
  SaitoRowsOf(rows, w, h, value, s2);
}
#endif

void SaitoRows(float* rows, size_t w, size_t h, float value, float s2) {
#if defined(__x86_64__)
  if (UseAvx2Kernels()) return SaitoRowsAvx2(rows, w, h, value, s2);
#endif
  SaitoRowsBaseline(rows, w, h, value, s2);
}

// Saito's lower-envelope pass, run on kLanes lines at once: v[k] becomes min over j of
// buff[j] + s2·(k−j)². A voxel k above its lower neighbour by more than s2 lets that
// neighbour's parabola serve the positions k, k+1, ... within its reach e; the skip count keeps
// a source from revisiting positions its predecessor already serves, and a run stops at the
// first position the parabola cannot improve. The first position of a run is offered
// unconditionally: where the voxel does not rise the candidate is no better than buff[k].
//
// The lines are stored lane-fastest (element k of lane l at k·kLanes + l), so the per-voxel
// part is the same arithmetic over the lanes and vectorises. Runs that start next to their
// source take their first positions over all lanes together, until no lane is still running.
// Longer runs and those the skip count starts further out are few; each of them is then
// followed to its end on its own. The runs only read `buff`, so the order in which they lower
// `v` does not change the result: each line receives exactly the candidates of its own pass.
// Lines per block; a pass with fewer lines takes the next power of two, so a single long line
// does not hold a block of 32 lines.
constexpr size_t kMaxLanes = 32;
static_assert(kMaxLanes <= 64, "the lanes with a longer run are kept as bits of 64");
// Positions of each run tried over all lanes before the run is followed on its own.
constexpr size_t kDenseRounds = 16;
constexpr std::int32_t kAfterDense = static_cast<std::int32_t>(kDenseRounds) + 1;
// Reaches are counted in 32 bits: the float reach stops at the largest float below 2^31, which
// only lines of 2^31 − 62 voxels or more could feel. Beyond 2^24 voxels the float reach can
// round past the line's end; the longer runs then stop at the end, while the skip count keeps
// the rounded reach, which differs only in positions beyond the end.
constexpr float kMaxLimit = 2147483520.0f;
constexpr size_t kExactReach = size_t{1} << 24;
constexpr size_t kMaxReach = std::numeric_limits<std::int32_t>::max() - 1;

// One step of the pass over all lanes: the runs the step's source starts, their first
// positions over all lanes (the dense rounds), and which runs go on beyond them. Returns
// whether a lane has such a run, with `first`, `last` and `need` filled for following it.
template <size_t kLanes>
ORMO_KERNEL_INLINE bool EnvelopeStepLanes(const float* bs, const float* bk, float* vk,
                                          std::ptrdiff_t dir, size_t reach, float limit, float s2,
                                          float twoS2, float invTwoS2, const float* sqStep,
                                          std::int32_t* skip, std::int32_t* first,
                                          std::int32_t* last, std::int32_t* need) {
  std::int32_t live[kLanes], further[kLanes];
  std::int32_t anyRun = 0;
  for (size_t l = 0; l < kLanes; ++l) {
    const float s = bs[l], b = bk[l];
    const float near = s + s2;
    vk[l] = near < vk[l] ? near : vk[l];
    const float rise = (b - s) - s2;
    const bool run = (rise >= twoS2) & (b > near);
    float e = rise * invTwoS2;
    e = !(e <= limit) ? limit : e;
    const std::int32_t end = static_cast<std::int32_t>(run ? e : 0.0f);
    const std::int32_t skipped = skip[l] > 1 ? skip[l] - 1 : 1;
    const bool runs = run & (skipped <= end);
    const std::int32_t away = skipped > 1;
    first[l] = runs ? skipped : 0;
    last[l] = runs ? end : -1;
    live[l] = runs & (away ^ 1);
    further[l] = runs & away;
    skip[l] = run ? end : 0;
    anyRun |= runs;
  }
  if (!anyRun) return false;
  // The first positions of the runs that start next to their source, over all lanes.
  std::int32_t anyLive = 0;
  for (size_t l = 0; l < kLanes; ++l) anyLive |= live[l];
  const size_t dense = std::min(kDenseRounds, reach);
  for (size_t d = 1; anyLive && d <= dense; ++d) {
    const std::int32_t i = static_cast<std::int32_t>(d);
    const float sq = sqStep[d + 1];
    const float* bi = bk + static_cast<std::ptrdiff_t>(d) * dir;
    float* vi = vk + static_cast<std::ptrdiff_t>(d) * dir;
    anyLive = 0;
    for (size_t l = 0; l < kLanes; ++l) {
      const float t = bs[l] + sq;
      live[l] &= (i <= last[l]) & (t < bi[l]);
      vi[l] = (live[l] & (t < vi[l])) ? t : vi[l];
      anyLive |= live[l];
    }
  }
  // Longer runs, and those starting further away, are followed on their own.
  std::int32_t any = 0;
  for (size_t l = 0; l < kLanes; ++l) {
    need[l] = further[l] | (live[l] & (kAfterDense <= last[l]));
    any |= need[l];
  }
  // A run next to its source goes on past the dense rounds.
  for (size_t l = 0; l < kLanes; ++l) first[l] = further[l] ? first[l] : kAfterDense;
  return any != 0;
}

// Whether a lane of any of the vectors is set.
template <size_t kLanes>
ORMO_KERNEL_INLINE bool AnyLane(const EnvI8 (&v)[kLanes / kVecLanes]) {
  EnvI8 any = v[0];
#pragma GCC unroll 4
  for (size_t g = 1; g < kLanes / kVecLanes; ++g) any |= v[g];
  return AnyLaneOf(any);
}

// EnvelopeStepLanes on vectors of eight lanes: the same operations in the same order per lane.
template <size_t kLanes>
ORMO_KERNEL_INLINE bool EnvelopeStepVectors(const float* bs, const float* bk, float* vk,
                                            std::ptrdiff_t dir, size_t reach, float limit, float s2,
                                            float twoS2, float invTwoS2, const float* sqStep,
                                            std::int32_t* skip, std::int32_t* first,
                                            std::int32_t* last, std::int32_t* need) {
  constexpr size_t kGroups = kLanes / kVecLanes;
  // first and last matter only in lanes with a run; the others are left as they come.
  EnvI8 firstV[kGroups], lastV[kGroups], liveV[kGroups], furtherV[kGroups];
  EnvI8 anyRuns = {};
  EnvF8 src[kGroups];
#pragma GCC unroll 4
  for (size_t g = 0; g < kGroups; ++g) {
    EnvF8 b, o;
    EnvI8 sk;
    std::memcpy(&src[g], bs + g * kVecLanes, sizeof src[g]);
    std::memcpy(&b, bk + g * kVecLanes, sizeof b);
    std::memcpy(&o, vk + g * kVecLanes, sizeof o);
    std::memcpy(&sk, skip + g * kVecLanes, sizeof sk);
    const EnvF8 s = src[g];
    const EnvF8 near = s + s2;
    o = near < o ? near : o;
    std::memcpy(vk + g * kVecLanes, &o, sizeof o);
    const EnvF8 rise = (b - s) - s2;
    const EnvI8 run = (rise >= twoS2) & (b > near);
    EnvF8 e = rise * invTwoS2;
    // A minimum: it differs from the lane loop's choice only where e equals the limit, which
    // truncates to the same count.
    e = e < limit ? e : limit;
    const EnvF8 zero = {};
    const EnvI8 end = __builtin_convertvector(run ? e : zero, EnvI8);
    // The skip count is never negative, so this is the lane loop's choice as a maximum.
    const EnvI8 less = sk - 1;
    const EnvI8 skipped = less > 1 ? less : 1;
    const EnvI8 runs = run & ~(skipped > end);
    const EnvI8 away = skipped > 1;
    firstV[g] = skipped;
    lastV[g] = end;
    liveV[g] = runs & ~away;
    furtherV[g] = runs & away;
    anyRuns |= runs;
    // end is 0 where no run starts.
    std::memcpy(skip + g * kVecLanes, &end, sizeof end);
  }
  if (!AnyLaneOf(anyRuns)) return false;
  // The first positions of the runs that start next to their source, over all lanes.
  bool anyLive = AnyLane<kLanes>(liveV);
  const size_t dense = std::min(kDenseRounds, reach);
  for (size_t d = 1; anyLive && d <= dense; ++d) {
    // i <= last as last > i − 1: one compare instead of two.
    const std::int32_t before = static_cast<std::int32_t>(d) - 1;
    const float sq = sqStep[d + 1];
    const float* bi = bk + static_cast<std::ptrdiff_t>(d) * dir;
    float* vi = vk + static_cast<std::ptrdiff_t>(d) * dir;
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g) {
      EnvF8 b, o;
      std::memcpy(&b, bi + g * kVecLanes, sizeof b);
      std::memcpy(&o, vi + g * kVecLanes, sizeof o);
      const EnvF8 t = src[g] + sq;
      liveV[g] &= (lastV[g] > before) & (t < b);
      o = (liveV[g] & (t < o)) ? t : o;
      std::memcpy(vi + g * kVecLanes, &o, sizeof o);
    }
    anyLive = AnyLane<kLanes>(liveV);
  }
  // Longer runs, and those starting further away, are followed on their own; a run next to
  // its source goes on past the dense rounds.
  EnvI8 needV[kGroups];
#pragma GCC unroll 4
  for (size_t g = 0; g < kGroups; ++g) {
    needV[g] = furtherV[g] | (liveV[g] & (lastV[g] >= kAfterDense));
    firstV[g] = furtherV[g] ? firstV[g] : kAfterDense;
  }
  if (!AnyLane<kLanes>(needV)) return false;
#pragma GCC unroll 4
  for (size_t g = 0; g < kGroups; ++g) {
    const EnvI8 nd = needV[g] & 1;
    std::memcpy(need + g * kVecLanes, &nd, sizeof nd);
    std::memcpy(first + g * kVecLanes, &firstV[g], sizeof nd);
    std::memcpy(last + g * kVecLanes, &lastV[g], sizeof nd);
  }
  return true;
}

// Follows the runs of the lanes set in `longer` at step k on their own, each from first[l] to
// its end or to the first position its parabola cannot improve. Scalar code, shared by every
// copy of the pass.
ORMO_KERNEL_INLINE void FollowRuns(const float* buff, float* v, size_t k, std::ptrdiff_t dir,
                                   size_t reach, std::uint64_t longer, const float* bs,
                                   const std::int32_t* first, std::int32_t* last,
                                   const float* sqStep, size_t lanes) {
  // A run whose clamped reach ends before its first position is then visited for nothing.
  if (reach > kExactReach) {
    const std::int32_t end = static_cast<std::int32_t>(std::min<size_t>(reach, kMaxReach));
    for (size_t l = 0; l < lanes; ++l) last[l] = std::min(last[l], end);
  }
  const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(k * lanes);
  for (; longer != 0; longer &= longer - 1) {
    const int l = __builtin_ctzll(longer);
    const float src = bs[l];
    const std::int32_t end = last[l];
    std::ptrdiff_t p = at + first[l] * dir + l;
    for (std::int32_t i = first[l]; i <= end; ++i, p += dir) {
      const float t = src + sqStep[i + 1];
      if (!(t < buff[p])) break;
      v[p] = t < v[p] ? t : v[p];
    }
  }
}

template <bool kForward, size_t kLanes>
ORMO_KERNEL_INLINE void EnvelopeDirection(const float* buff, float* v, size_t n, float s2,
                                          const float* sqStep) {
  const float twoS2 = 2.0f * s2;
  const float invTwoS2 = 1.0f / twoS2;
  const std::ptrdiff_t lanes = static_cast<std::ptrdiff_t>(kLanes);
  const std::ptrdiff_t dir = kForward ? lanes : -lanes;
  std::int32_t skip[kLanes] = {};
  std::int32_t first[kLanes], last[kLanes], need[kLanes];
  for (size_t step = 1; step < n; ++step) {
    const size_t k = kForward ? step : n - 1 - step;
    const float* bk = buff + k * kLanes;
    const float* bs = bk - dir;
    float* vk = v + k * kLanes;
    const size_t reach = kForward ? n - 1 - k : k;
    const float limit = std::min(static_cast<float>(reach), kMaxLimit);
    if constexpr (kLanes >= kVecLanes) {
      if (!EnvelopeStepVectors<kLanes>(bs, bk, vk, dir, reach, limit, s2, twoS2, invTwoS2,
                                       sqStep, skip, first, last, need))
        continue;
    } else {
      if (!EnvelopeStepLanes<kLanes>(bs, bk, vk, dir, reach, limit, s2, twoS2, invTwoS2, sqStep,
                                     skip, first, last, need))
        continue;
    }
    // Few lanes have a longer run at a step, so only those are visited.
    std::uint64_t longer = 0;
    for (size_t l = 0; l < kLanes; ++l) longer |= static_cast<std::uint64_t>(need[l]) << l;
    FollowRuns(buff, v, k, dir, reach, longer, bs, first, last, sqStep, kLanes);
  }
}

#if defined(__x86_64__)
// The pass on lanes of 16 in AVX-512 registers, kGroups registers to a row: the operations of
// EnvelopeStepVectors and the dense rounds in the same order per lane, so both give the same
// bits, with the lanes' conditions held as masks. No multiply feeds an addition, so the fused
// multiply-add this target allows is never formed.
#define ORMO_AVX512_KERNEL __attribute__((target("avx512f")))

template <bool kForward, size_t kGroups>
ORMO_AVX512_KERNEL void EnvelopeDirectionAvx512(const float* buff, float* v, size_t n, float s2,
                                                const float* sqStep) {
  constexpr size_t kLanes = 16 * kGroups;
  static_assert(kLanes <= 64, "the lanes with a longer run are kept as bits of 64");
  const std::ptrdiff_t lanes = static_cast<std::ptrdiff_t>(kLanes);
  const std::ptrdiff_t dir = kForward ? lanes : -lanes;
  const float twoS2 = 2.0f * s2;
  const __m512 s2V = _mm512_set1_ps(s2), twoS2V = _mm512_set1_ps(twoS2);
  const __m512 invTwoS2V = _mm512_set1_ps(1.0f / twoS2);
  const __m512i one = _mm512_set1_epi32(1), afterDense = _mm512_set1_epi32(kAfterDense);
  // The unmasked minimum and maximum of this compiler's headers warn of an undefined operand.
  const __mmask16 kAll = 0xffff;
  __m512i skip[kGroups];
  for (size_t g = 0; g < kGroups; ++g) skip[g] = _mm512_setzero_si512();
  alignas(64) std::int32_t first[kLanes], last[kLanes];
  for (size_t step = 1; step < n; ++step) {
    const size_t k = kForward ? step : n - 1 - step;
    const float* bk = buff + k * kLanes;
    const float* bs = bk - dir;
    float* vk = v + k * kLanes;
    const size_t reach = kForward ? n - 1 - k : k;
    const __m512 limit = _mm512_set1_ps(std::min(static_cast<float>(reach), kMaxLimit));
    __m512 src[kGroups];
    __m512i firstV[kGroups], lastV[kGroups];
    __mmask16 live[kGroups], further[kGroups];
    __mmask16 anyRuns = 0;
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g) {
      src[g] = _mm512_loadu_ps(bs + 16 * g);
      const __m512 b = _mm512_loadu_ps(bk + 16 * g);
      const __m512 near = _mm512_add_ps(src[g], s2V);
      _mm512_storeu_ps(vk + 16 * g, _mm512_maskz_min_ps(kAll, near, _mm512_loadu_ps(vk + 16 * g)));
      const __m512 rise = _mm512_sub_ps(_mm512_sub_ps(b, src[g]), s2V);
      const __mmask16 run = _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(rise, twoS2V, _CMP_GE_OQ),
                                                    b, near, _CMP_GT_OQ);
      const __m512 e = _mm512_maskz_min_ps(kAll, _mm512_mul_ps(rise, invTwoS2V), limit);
      const __m512i end = _mm512_maskz_cvttps_epi32(run, e);
      const __m512i skipped = _mm512_maskz_max_epi32(kAll, _mm512_sub_epi32(skip[g], one), one);
      const __mmask16 runs = _mm512_mask_cmp_epi32_mask(run, skipped, end, _MM_CMPINT_LE);
      const __mmask16 away = _mm512_cmp_epi32_mask(skipped, one, _MM_CMPINT_NLE);
      live[g] = runs & ~away;
      further[g] = runs & away;
      anyRuns |= runs;
      firstV[g] = skipped;
      lastV[g] = end;
      skip[g] = end;
    }
    if (!anyRuns) continue;
    const size_t dense = std::min(kDenseRounds, reach);
    __m512i before = _mm512_setzero_si512();
    for (size_t d = 1; d <= dense; ++d) {
      __mmask16 anyLive = 0;
#pragma GCC unroll 4
      for (size_t g = 0; g < kGroups; ++g) anyLive |= live[g];
      if (!anyLive) break;
      const __m512 sq = _mm512_set1_ps(sqStep[d + 1]);
      const float* bi = bk + static_cast<std::ptrdiff_t>(d) * dir;
      float* vi = vk + static_cast<std::ptrdiff_t>(d) * dir;
#pragma GCC unroll 4
      for (size_t g = 0; g < kGroups; ++g) {
        const __m512 t = _mm512_add_ps(src[g], sq);
        live[g] = _mm512_mask_cmp_epi32_mask(
            _mm512_mask_cmp_ps_mask(live[g], t, _mm512_loadu_ps(bi + 16 * g), _CMP_LT_OQ),
            lastV[g], before, _MM_CMPINT_NLE);
        const __m512 o = _mm512_loadu_ps(vi + 16 * g);
        _mm512_storeu_ps(vi + 16 * g, _mm512_mask_min_ps(o, live[g], t, o));
      }
      before = _mm512_add_epi32(before, one);
    }
    // Longer runs, and those starting further away, are followed on their own.
    std::uint64_t longer = 0;
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g) {
      const __mmask16 need =
          further[g] | _mm512_mask_cmp_epi32_mask(live[g], lastV[g], afterDense, _MM_CMPINT_NLT);
      longer |= static_cast<std::uint64_t>(need) << (16 * g);
      firstV[g] = _mm512_mask_mov_epi32(afterDense, further[g], firstV[g]);
    }
    if (longer == 0) continue;
#pragma GCC unroll 4
    for (size_t g = 0; g < kGroups; ++g) {
      _mm512_store_si512(first + 16 * g, firstV[g]);
      _mm512_store_si512(last + 16 * g, lastV[g]);
    }
    FollowRuns(buff, v, k, dir, reach, longer, bs, first, last, sqStep, kLanes);
  }
}
#endif

// Both directions on a block of n × kLanes elements, in AVX-512 registers where kAvx512 is set.
template <size_t kLanes, bool kAvx512>
ORMO_KERNEL_INLINE void EnvelopeLanes(const float* buff, float* v, size_t n, float s2,
                                      const float* sqStep) {
  if (n < 2) return;
  if constexpr (kAvx512) {
#if defined(__x86_64__)
    static_assert(kLanes % 16 == 0, "AVX-512 blocks are whole registers wide");
    EnvelopeDirectionAvx512<true, kLanes / 16>(buff, v, n, s2, sqStep);
    EnvelopeDirectionAvx512<false, kLanes / 16>(buff, v, n, s2, sqStep);
#endif
  } else {
    EnvelopeDirection<true, kLanes>(buff, v, n, s2, sqStep);
    EnvelopeDirection<false, kLanes>(buff, v, n, s2, sqStep);
  }
}

// Exhaustive form: each voxel searches the positions within its current distance (in voxels of
// step s, plus one). Voxels at 0 are left alone.
void WindowLinePass(const float* buff, float* v, size_t n, float s, const float* sqStep) {
  for (size_t j = 0; j < n; ++j) {
    if (buff[j] == 0.0f) continue;
    const float r = std::sqrt(buff[j]) / s + 1.0f;
    const size_t lo = !(r <= static_cast<float>(j)) ? j : static_cast<size_t>(r);
    const size_t hi = !(r <= static_cast<float>(n - 1 - j)) ? n - 1 - j : static_cast<size_t>(r);
    float best = buff[j];
    for (size_t k = j - lo; k <= j + hi; ++k) {
      const float c = buff[k] + sqStep[k > j ? k - j : j - k];
      if (c < best) best = c;
    }
    v[j] = best;
  }
}

// Runs `pass(buff, v, len)` on every line along y (alongZ false) or z. Lines of consecutive x
// are processed in groups, gathered into contiguous buffers, so strided axes are read a cache
// line at a time; the buffer rows are padded off powers of two to keep them in separate cache
// sets.
constexpr size_t kLineGroup = 32;

template <class Pass>
void ForEachLine(float* data, size_t w, size_t h, size_t d, bool alongZ, Pass&& pass) {
  const size_t len = alongZ ? d : h;
  const size_t ld = (len + 15) / 16 * 16 + 8;
  const size_t stride = alongZ ? w * h : w;
  const size_t outer = alongZ ? h : d;  // rows (z pass) or slices (y pass)
  const size_t outerStride = alongZ ? w : w * h;
  std::vector<float> in(kLineGroup * ld), out(kLineGroup * ld);
  for (size_t o = 0; o < outer; ++o) {
    for (size_t x0 = 0; x0 < w; x0 += kLineGroup) {
      const size_t group = std::min(kLineGroup, w - x0);
      float* base = data + o * outerStride + x0;
      for (size_t k = 0; k < len; ++k) {
        const float* src = base + k * stride;
        for (size_t b = 0; b < group; ++b) in[b * ld + k] = src[b];
      }
      std::memcpy(out.data(), in.data(), group * ld * sizeof(float));
      for (size_t b = 0; b < group; ++b) pass(in.data() + b * ld, out.data() + b * ld, len);
      for (size_t k = 0; k < len; ++k) {
        float* dst = base + k * stride;
        for (size_t b = 0; b < group; ++b) dst[b] = out[b * ld + k];
      }
    }
  }
}

// The passes along y or z: Saito's envelope, or the exhaustive window search.
enum class LinePass { kEnvelope, kWindow };

// Saito's envelope on every line along y (alongZ false) or z of a w × h × d block at `data`,
// kLanes lines at a time: lines of adjacent columns, and of the next row or slice where a row
// has fewer columns left. A block is copied lane-fastest into a small buffer, whose rows are
// read along x; lanes beyond the last line hold zeros, which never start a run.
template <size_t kLanes, bool kAvx512 = false>
ORMO_KERNEL_INLINE void EnvelopeBlocks(float* data, size_t w, size_t h, size_t d, bool alongZ,
                                       float step) {
  const size_t len = alongZ ? d : h;
  const size_t stride = alongZ ? w * h : w;
  const size_t outerStride = alongZ ? w : w * h;
  const size_t lines = w * (alongZ ? h : d);  // rows (z pass) or slices (y pass) of w lines
  const float s2 = step * step;
  const std::vector<float> sqStep = SquaredSteps(len + 1, s2);
  // Adjacent blocks of a row are copied together, so that each of their rows is read as one
  // longer piece; as many as keep the buffers within about 128 KB.
  const size_t perBlock = len * kLanes;
  const size_t together =
      std::max<size_t>(1, std::min<size_t>(8, (size_t{16} << 10) / perBlock));
  // On cache lines: the rows of a block are whole vectors wide, and a vector across two lines
  // costs two accesses.
  const ScratchArray<float> inRoom = MakeScratchArray<float>(together * perBlock);
  const ScratchArray<float> outRoom = MakeScratchArray<float>(together * perBlock);
  float* const in = inRoom.get();
  float* const out = outRoom.get();
  float* base[kLanes];
  for (size_t q0 = 0; q0 < lines;) {
    const size_t x0 = q0 % w;
    float* row0 = data + q0 / w * outerStride + x0;
    // Whole blocks of adjacent lines move rows of a fixed length, which are copied inline.
    const size_t wholeBlocks = std::min(together, (w - x0) / kLanes);
    if (wholeBlocks > 0) {
      for (size_t k = 0; k < len; ++k) {
        const float* src = row0 + k * stride;
        for (size_t g = 0; g < wholeBlocks; ++g)
          std::memcpy(in + g * perBlock + k * kLanes, src + g * kLanes,
                      sizeof(float) * kLanes);
      }
      std::memcpy(out, in, sizeof(float) * wholeBlocks * perBlock);
      for (size_t g = 0; g < wholeBlocks; ++g)
        EnvelopeLanes<kLanes, kAvx512>(in + g * perBlock, out + g * perBlock, len, s2,
                              sqStep.data());
      for (size_t k = 0; k < len; ++k) {
        float* dst = row0 + k * stride;
        for (size_t g = 0; g < wholeBlocks; ++g)
          std::memcpy(dst + g * kLanes, out + g * perBlock + k * kLanes,
                      sizeof(float) * kLanes);
      }
      q0 += wholeBlocks * kLanes;
      continue;
    }
    // The rest of a row, and of the next rows where a row has fewer columns left; lanes beyond
    // the last line hold zeros, which never start a run.
    const size_t group = std::min(kLanes, lines - q0);
    for (size_t l = 0; l < group; ++l)
      base[l] = data + (q0 + l) / w * outerStride + (q0 + l) % w;
    for (size_t k = 0; k < len; ++k) {
      float* row = in + k * kLanes;
      const size_t off = k * stride;
      for (size_t l = 0; l < group; ++l) row[l] = base[l][off];
      std::fill(row + group, row + kLanes, 0.0f);
    }
    std::memcpy(out, in, sizeof(float) * perBlock);
    EnvelopeLanes<kLanes, kAvx512>(in, out, len, s2, sqStep.data());
    for (size_t k = 0; k < len; ++k) {
      const float* row = out + k * kLanes;
      const size_t off = k * stride;
      for (size_t l = 0; l < group; ++l) base[l][off] = row[l];
    }
    q0 += group;
  }
}

// Blocks as wide as the pass has lines, up to kMaxLanes.
ORMO_KERNEL_INLINE void EnvelopeWidths(float* data, size_t w, size_t h, size_t d, bool alongZ,
                                       float step) {
  const size_t lines = w * (alongZ ? h : d);
  if (lines >= kMaxLanes) EnvelopeBlocks<kMaxLanes>(data, w, h, d, alongZ, step);
  else if (lines > 8) EnvelopeBlocks<16>(data, w, h, d, alongZ, step);
  else if (lines > 4) EnvelopeBlocks<8>(data, w, h, d, alongZ, step);
  else if (lines > 2) EnvelopeBlocks<4>(data, w, h, d, alongZ, step);
  else if (lines > 1) EnvelopeBlocks<2>(data, w, h, d, alongZ, step);
  else EnvelopeBlocks<1>(data, w, h, d, alongZ, step);
}

void EnvelopeAlongBaseline(float* data, size_t w, size_t h, size_t d, bool alongZ, float step) {
  EnvelopeWidths(data, w, h, d, alongZ, step);
}

#if defined(__x86_64__)
// The same operations in the same order on wider vectors (no multiply feeds an addition, and
// the AVX2 target has no fused multiply-add), so both builds give the same bits.
__attribute__((target("avx2"))) void EnvelopeAlongAvx2(float* data, size_t w, size_t h,
                                                       size_t d, bool alongZ, float step) {
  EnvelopeWidths(data, w, h, d, alongZ, step);
}
#endif

#if defined(__x86_64__)
// Blocks of up to 64 lines, for passes of 16 lines or more.
ORMO_AVX512_KERNEL void EnvelopeAlongAvx512(float* data, size_t w, size_t h, size_t d,
                                            bool alongZ, float step) {
  const size_t lines = w * (alongZ ? h : d);
  if (lines >= 64) EnvelopeBlocks<64, true>(data, w, h, d, alongZ, step);
  else if (lines >= 32) EnvelopeBlocks<32, true>(data, w, h, d, alongZ, step);
  else EnvelopeBlocks<16, true>(data, w, h, d, alongZ, step);
}
#endif

void EnvelopeAlong(float* data, size_t w, size_t h, size_t d, bool alongZ, float step) {
#if defined(__x86_64__)
  if (UseAvx512Kernels() && w * (alongZ ? h : d) >= 16)
    return EnvelopeAlongAvx512(data, w, h, d, alongZ, step);
  if (UseAvx2Kernels())
    return EnvelopeAlongAvx2(data, w, h, d, alongZ, step);
#endif
  EnvelopeAlongBaseline(data, w, h, d, alongZ, step);
}

// The pass on every line along y (alongZ false) or z of a w × h × d block at `data`.
void PassAlong(float* data, size_t w, size_t h, size_t d, bool alongZ, float step,
               LinePass kind) {
  if (kind == LinePass::kEnvelope) {
    EnvelopeAlong(data, w, h, d, alongZ, step);
    return;
  }
  const size_t len = alongZ ? d : h;
  const std::vector<float> sqStep = SquaredSteps(len + 1, step * step);
  ForEachLine(data, w, h, d, alongZ, [&](const float* buff, float* v, size_t n) {
    WindowLinePass(buff, v, n, step, sqStep.data());
  });
}

void PassAlongZ(Image3d<float>& image, float step) {
  PassAlong(image.GetFirstVoxelAddr(), image.GetWidth(), image.GetHeight(),
            image.GetNumSlices(), true, step, LinePass::kEnvelope);
}

// ---- in-slice offset propagation ----------------------------------------------------------

// Absolute offsets in voxels from a voxel to the nearest feature found so far, dx in the low
// and dy in the high 16 bits.
using Offset2 = std::uint32_t;
inline unsigned Dx(Offset2 o) { return o & 0xffffu; }
inline unsigned Dy(Offset2 o) { return o >> 16; }

// One slice of offsets with its squared-step tables (w+2 and h+2 entries, so a candidate
// derived from the marker (w, h) can still be measured).
struct SliceScan {
  Offset2* o;
  size_t w, h;
  const float* sqX;
  const float* sqY;

  float Length(Offset2 a) const { return sqX[Dx(a)] + sqY[Dy(a)]; }

  // Takes candidate (cdx, cdy) when strictly shorter. A candidate that points away from its
  // feature can beat the marker under anisotropy; its components are kept within the marker so
  // that later candidates stay inside the tables.
  void Offer(Offset2& cur, float& curLen, unsigned cdx, unsigned cdy) const {
    const float l = sqX[cdx] + sqY[cdy];
    const Offset2 c = std::min<unsigned>(cdx, static_cast<unsigned>(w)) |
                      (std::min<unsigned>(cdy, static_cast<unsigned>(h)) << 16);
    const bool better = l < curLen;
    cur = better ? c : cur;
    curLen = better ? l : curLen;
  }

  // The same without a branch, for steps whose outcomes do not feed the next voxel.
  void OfferFlat(Offset2& cur, float& curLen, unsigned cdx, unsigned cdy) const {
    const float l = sqX[cdx] + sqY[cdy];
    const Offset2 c = std::min<unsigned>(cdx, static_cast<unsigned>(w)) |
                      (std::min<unsigned>(cdy, static_cast<unsigned>(h)) << 16);
    const Offset2 take = 0u - static_cast<Offset2>(l < curLen);
    cur = (c & take) | (cur & ~take);
    curLen = std::min(l, curLen);
  }

  void InRow(Offset2* row) const {
    Offset2 prev = row[0];
    for (size_t x = 1; x < w; ++x) {
      Offset2 cur = row[x];
      float l = Length(cur);
      Offer(cur, l, Dx(prev) + 1, Dy(prev));
      row[x] = prev = cur;
    }
    prev = row[w - 1];
    for (size_t x = w - 1; x-- > 0;) {
      Offset2 cur = row[x];
      float l = Length(cur);
      Offer(cur, l, Dx(prev) + 1, Dy(prev));
      row[x] = prev = cur;
    }
  }
};

// Danielsson's sequential scans over one slice without a frame, forward (rows downwards, each
// taking candidates from the row above: the straight neighbour, and with eight neighbours the
// two diagonal ones) or backward. A slice one row high gets the in-row steps.
template <bool kEight>
void OffsetScan(Offset2* offsets, size_t w, size_t h, const float* sqStepX, const float* sqStepY,
                bool forward) {
  const SliceScan s{offsets, w, h, sqStepX, sqStepY};
  if (h == 1) {
    if (forward) s.InRow(offsets);
    return;
  }
  for (size_t r = 1; r < h; ++r) {
    const size_t y = forward ? r : h - 1 - r;
    Offset2* row = offsets + y * w;
    const Offset2* prev = forward ? row - w : row + w;
    for (size_t x = 0; x < w; ++x) {
      Offset2 cur = row[x];
      float l = s.Length(cur);
      if (kEight && x > 0) s.OfferFlat(cur, l, Dx(prev[x - 1]) + 1, Dy(prev[x - 1]) + 1);
      s.OfferFlat(cur, l, Dx(prev[x]), Dy(prev[x]) + 1);
      if (kEight && x + 1 < w) s.OfferFlat(cur, l, Dx(prev[x + 1]) + 1, Dy(prev[x + 1]) + 1);
      row[x] = cur;
    }
    s.InRow(row);
  }
}

void OffsetScan4(Offset2* offsets, size_t w, size_t h, const float* sqStepX,
                 const float* sqStepY, bool forward) {
  OffsetScan<false>(offsets, w, h, sqStepX, sqStepY, forward);
}

void OffsetScan8(Offset2* offsets, size_t w, size_t h, const float* sqStepX,
                 const float* sqStepY, bool forward) {
  OffsetScan<true>(offsets, w, h, sqStepX, sqStepY, forward);
}

// Offsets of one slice (w·h voxels from `slice`) after the selected scans; returns whether the
// slice holds a feature. sqX and sqY have w+2 and h+2 entries.
bool ScanSlice(const float* slice, float value, size_t w, size_t h, bool eight,
               const float* sqX, const float* sqY, std::vector<Offset2>& offsets) {
  const Offset2 marker = static_cast<Offset2>(w | (h << 16));
  bool any = false;
  for (size_t i = 0; i < w * h; ++i) {
    const bool feature = slice[i] != value;
    offsets[i] = feature ? 0 : marker;
    any |= feature;
  }
  if (!any) return false;
  for (const bool forward : {true, false}) {
    if (eight) OffsetScan8(offsets.data(), w, h, sqX, sqY, forward);
    else OffsetScan4(offsets.data(), w, h, sqX, sqY, forward);
  }
  return true;
}

// The checks of the offset transforms and their in-plane tables (w+2 and h+2 entries).
struct PlaneTables {
  Steps st;
  std::vector<float> sqX, sqY;
};

PlaneTables OffsetTables(const Image3d<float>& image, const char* name) {
  CheckOffsetAxes(image, name);
  const Steps st = CheckedSteps(image, name);
  return {st, SquaredSteps(image.GetWidth() + 2, st.x * st.x),
          SquaredSteps(image.GetHeight() + 2, st.y * st.y)};
}

// One slice after the scans: squared lengths of the offsets, or their roots; `none` everywhere
// when the slice holds no feature.
void PlaneDistances(float* slice, float value, size_t w, size_t h, bool eight,
                    const PlaneTables& t, std::vector<Offset2>& offsets, bool root, float none) {
  if (!ScanSlice(slice, value, w, h, eight, t.sqX.data(), t.sqY.data(), offsets)) {
    std::fill(slice, slice + w * h, none);
    return;
  }
  for (size_t i = 0; i < w * h; ++i) {
    const float l = t.sqX[Dx(offsets[i])] + t.sqY[Dy(offsets[i])];
    slice[i] = root ? std::sqrt(l) : l;
  }
}

// ---- framed offset volume -------------------------------------------------------------------

struct Offset3 {
  std::uint16_t dx, dy, dz;
};

struct FramedVolume {
  std::vector<Offset3> o;
  size_t w, h, d, W, H;  // image sizes; framed row and slice lengths are W and W·H
  const float* sqX;
  const float* sqY;
  const float* sqZ;

  float Length(unsigned dx, unsigned dy, unsigned dz) const { return (sqX[dx] + sqY[dy]) + sqZ[dz]; }

  void Offer(Offset3& cur, float& curLen, const Offset3& n, unsigned ax, unsigned ay,
             unsigned az) const {
    const unsigned cx = n.dx + ax, cy = n.dy + ay, cz = n.dz + az;
    const float l = Length(cx, cy, cz);
    if (l < curLen) {
      curLen = l;
      cur.dx = static_cast<std::uint16_t>(std::min<size_t>(cx, w));
      cur.dy = static_cast<std::uint16_t>(std::min<size_t>(cy, h));
      cur.dz = static_cast<std::uint16_t>(std::min<size_t>(cz, d));
    }
  }

  // One raster sweep with directions sx, sy, sz (+1 or −1); candidates come from the
  // neighbours behind the voxel. The frame holds the marker, so no bounds are tested.
  template <bool kFull>
  void Sweep(int sx, int sy, int sz) {
    const std::ptrdiff_t bx = -sx, by = -sy * static_cast<std::ptrdiff_t>(W),
                         bz = -sz * static_cast<std::ptrdiff_t>(W * H);
    for (size_t kz = 0; kz < d; ++kz) {
      const size_t z = sz > 0 ? kz + 1 : d - kz;
      for (size_t ky = 0; ky < h; ++ky) {
        const size_t y = sy > 0 ? ky + 1 : h - ky;
        Offset3* row = o.data() + (z * H + y) * W;
        for (size_t kx = 0; kx < w; ++kx) {
          const size_t x = sx > 0 ? kx + 1 : w - kx;
          Offset3* p = row + x;
          Offset3 cur = *p;
          float l = Length(cur.dx, cur.dy, cur.dz);
          Offer(cur, l, p[bx], 1, 0, 0);
          Offer(cur, l, p[by], 0, 1, 0);
          if (kFull) Offer(cur, l, p[bx + by], 1, 1, 0);
          Offer(cur, l, p[bz], 0, 0, 1);
          if (kFull) {
            Offer(cur, l, p[bx + bz], 1, 0, 1);
            Offer(cur, l, p[by + bz], 0, 1, 1);
            Offer(cur, l, p[bx + by + bz], 1, 1, 1);
          }
          *p = cur;
        }
      }
    }
  }
};

void OctantSweep6(FramedVolume& v, int sx, int sy, int sz) { v.Sweep<false>(sx, sy, sz); }
void OctantSweep26(FramedVolume& v, int sx, int sy, int sz) { v.Sweep<true>(sx, sy, sz); }

// ---- chamfer sweeps -------------------------------------------------------------------------

// Step lengths of the masks: along one axis, and across two or all three.
struct MaskSteps {
  float x, y, z, xy, xz, yz, xyz;
};

// A finished row that the row being swept takes candidates from: src[x] + centre, and with the
// diagonal steps also src[x - 1] + side and src[x + 1] + side.
struct SourceRow {
  const float* src;
  float centre, side;
};

inline void Lower(float& v, float c) { v = c < v ? c : v; }

// One voxel at a row end, where a side neighbour may be missing.
template <int N, bool kSides>
void LowerAt(float* row, const SourceRow* s, size_t x, size_t w) {
  float v = row[x];
  for (int k = 0; k < N; ++k) {
    Lower(v, s[k].src[x] + s[k].centre);
    if (kSides && x > 0) Lower(v, s[k].src[x - 1] + s[k].side);
    if (kSides && x + 1 < w) Lower(v, s[k].src[x + 1] + s[k].side);
  }
  row[x] = v;
}

// Candidates from N finished rows, all taken together so that the row is read and written
// once. Only the two ends lack a side neighbour; the interior runs without bounds tests and
// vectorises (min is exact, so the order of the candidates does not matter).
template <int N, bool kSides>
void LowerFromRows(float* row, const SourceRow* s, size_t w) {
  if (!kSides) {
    for (size_t x = 0; x < w; ++x) {
      float v = row[x];
      for (int k = 0; k < N; ++k) Lower(v, s[k].src[x] + s[k].centre);
      row[x] = v;
    }
    return;
  }
  LowerAt<N, kSides>(row, s, 0, w);
  const float* src[N];
  float centre[N], side[N];
  for (int k = 0; k < N; ++k) {
    src[k] = s[k].src;
    centre[k] = s[k].centre;
    side[k] = s[k].side;
  }
  for (size_t x = 1; x + 1 < w; ++x) {
    float v = row[x];
    for (int k = 0; k < N; ++k) {
      Lower(v, src[k][x] + centre[k]);
      Lower(v, src[k][x - 1] + side[k]);
      Lower(v, src[k][x + 1] + side[k]);
    }
    row[x] = v;
  }
  if (w > 1) LowerAt<N, kSides>(row, s, w - 1, w);
}

template <bool kSides>
void LowerFromRows(float* row, const SourceRow* s, int n, size_t w) {
  switch (n) {
    case 1: LowerFromRows<1, kSides>(row, s, w); break;
    case 2: LowerFromRows<2, kSides>(row, s, w); break;
    case 3: LowerFromRows<3, kSides>(row, s, w); break;
    case 4: LowerFromRows<4, kSides>(row, s, w); break;
    default: break;
  }
}

// The chains along M rows at once, each voxel lowered to the one before it plus the x step. One
// chain waits on add and min at every voxel; independent chains side by side hide that wait.
template <int M>
void ChainRows(float* const* rows, size_t w, bool forward, float step) {
  float prev[M];
  if (forward) {
    for (int i = 0; i < M; ++i) prev[i] = rows[i][0];
    for (size_t x = 1; x < w; ++x)
      for (int i = 0; i < M; ++i) {
        Lower(rows[i][x], prev[i] + step);
        prev[i] = rows[i][x];
      }
  } else {
    for (int i = 0; i < M; ++i) prev[i] = rows[i][w - 1];
    for (size_t x = w - 1; x-- > 0;)
      for (int i = 0; i < M; ++i) {
        Lower(rows[i][x], prev[i] + step);
        prev[i] = rows[i][x];
      }
  }
}

// Slices swept side by side; slice i of a group runs 2i rows behind the first, so that all the
// rows it reads in the slice before are finished. Eight chains still keep their voxels in the
// sixteen SSE registers.
constexpr size_t kSliceGroup = 8;
// Each slice of a group fetches the row it reaches that many steps later, a cache line at a time.
constexpr size_t kRowsAhead = 4;
constexpr size_t kFloatsPerLine = 16;

void ChainRows(float* const* rows, size_t m, size_t w, bool forward, float step) {
  static_assert(kSliceGroup == 8, "one case per group size");
  switch (m) {
    case 1: ChainRows<1>(rows, w, forward, step); break;
    case 2: ChainRows<2>(rows, w, forward, step); break;
    case 3: ChainRows<3>(rows, w, forward, step); break;
    case 4: ChainRows<4>(rows, w, forward, step); break;
    case 5: ChainRows<5>(rows, w, forward, step); break;
    case 6: ChainRows<6>(rows, w, forward, step); break;
    case 7: ChainRows<7>(rows, w, forward, step); break;
    case 8: ChainRows<8>(rows, w, forward, step); break;
    default: break;
  }
}

// One raster sweep, every axis running forward or backward. The neighbours of the half mask in
// the row before and the slice before are finished when a row starts, so each row first takes
// their candidates, then the one along the row in sweep order; rows of a group of slices that
// do not read each other take that last step together. The image borders are settled here,
// once per row: rows and slices beyond them are left out of the sources. The forward sweep also
// sets the start values (kFar where a voxel equals `value`, 0 elsewhere), each row just before
// it is first read, which saves a pass over the image.
template <bool kChamfer>
void RasterSweep(float* data, size_t w, size_t h, size_t d, bool forward, const MaskSteps& st,
                 float value) {
  const std::ptrdiff_t back = forward ? -1 : 1;
  const std::ptrdiff_t rowStep = back * static_cast<std::ptrdiff_t>(w);
  const std::ptrdiff_t sliceStep = back * static_cast<std::ptrdiff_t>(w * h);
  for (size_t kz0 = 0; kz0 < d; kz0 += kSliceGroup) {
    const size_t group = std::min(kSliceGroup, d - kz0);
    for (size_t t = 0; t < h + 2 * (group - 1); ++t) {
      float* rows[kSliceGroup];
      size_t m = 0;
      for (size_t i = 0; i < group; ++i) {
        if (t < 2 * i || t - 2 * i >= h) continue;
        const size_t ky = t - 2 * i, kz = kz0 + i;
        const size_t y = forward ? ky : h - 1 - ky, z = forward ? kz : d - 1 - kz;
        float* row = data + (z * h + y) * w;
        if (forward)
          for (size_t x = 0; x < w; ++x) row[x] = row[x] == value ? kFar : 0.0f;
        SourceRow s[4];
        int n = 0;
        if (ky > 0) s[n++] = {row + rowStep, st.y, st.xy};
        if (kz > 0) {
          const float* below = row + sliceStep;
          s[n++] = {below, st.z, st.xz};
          if (kChamfer) {
            if (y > 0) s[n++] = {below - w, st.yz, st.xyz};
            if (y + 1 < h) s[n++] = {below + w, st.yz, st.xyz};
          }
        }
        LowerFromRows<kChamfer>(row, s, n, w);
        rows[m++] = row;
        // Eight slices at once are more streams than the hardware prefetcher follows; without
        // this a large image waits on memory at every row.
        if (ky + kRowsAhead < h)
          for (size_t x = 0; x < w; x += kFloatsPerLine)
            __builtin_prefetch(row - static_cast<std::ptrdiff_t>(kRowsAhead) * rowStep + x, 1);
      }
      ChainRows(rows, m, w, forward, st.x);
    }
  }
}

template <bool kChamfer>
void SweepTransform(Image3d<float>& image, float value, const MaskSteps& st) {
  float* data = image.GetFirstVoxelAddr();
  const size_t w = image.GetWidth(), h = image.GetHeight(), d = image.GetNumSlices();
  RasterSweep<kChamfer>(data, w, h, d, true, st, value);
  RasterSweep<kChamfer>(data, w, h, d, false, st, value);
}

// Row scan, then the selected pass along y and z.
void SeparableSaito(Image3d<float>& image, float value, bool roots, const char* name,
                    LinePass kind) {
  if (image.IsEmpty()) return;
  const Steps st = CheckedSteps(image, name);
  const size_t w = image.GetWidth(), h = image.GetHeight(), d = image.GetNumSlices();
  const float s2x = st.x * st.x;
  // Rows and columns slice by slice, while the slice is still in the cache; a slice narrower
  // than a block of lines has its columns passed together with those of the other slices, and
  // its rows too, so that thin slices do not each start the row pass.
  const bool bySlice = w >= kMaxLanes;
  if (bySlice) {
    for (size_t z = 0; z < d; ++z) {
      float* slice = image.GetFirstVoxelAddr() + z * w * h;
      SaitoRows(slice, w, h, value, s2x);
      if (h > 1) PassAlong(slice, w, h, 1, false, st.y, kind);
    }
  } else {
    SaitoRows(image.GetFirstVoxelAddr(), w, h * d, value, s2x);
    if (h > 1) PassAlong(image.GetFirstVoxelAddr(), w, h, d, false, st.y, kind);
  }
  if (d > 1) PassAlong(image.GetFirstVoxelAddr(), w, h, d, true, st.z, kind);
  if (roots) TakeRoots(image);
}

}  // namespace

// ---- exported transforms --------------------------------------------------------------------

template <class T>
void HybridSaito(Image3d<T>& image, unsigned char scan, T value, bool roots) {
  if (image.IsEmpty()) return;
  const PlaneTables t = OffsetTables(image, "HybridSaito");
  const size_t w = image.GetWidth(), h = image.GetHeight(), d = image.GetNumSlices();
  std::vector<Offset2> offsets(w * h);
  // One slice takes its roots here; the sentinel 1e8 gets its root with them.
  const bool rootsHere = d == 1 && roots;
  const float none = rootsHere ? std::sqrt(kSaitoUnreached) : kSaitoUnreached;
  for (size_t z = 0; z < d; ++z)
    PlaneDistances(image.GetFirstVoxelAddr() + z * w * h, value, w, h, scan != 0, t, offsets,
                   rootsHere, none);
  if (d > 1) {
    PassAlongZ(image, t.st.z);
    if (roots) TakeRoots(image);
  }
}

template <class T>
void FastSaito(Image3d<T>& image, T value, bool roots) {
  SeparableSaito(image, value, roots, "FastSaito", LinePass::kEnvelope);
}

template <class T>
void SlowSaito(Image3d<T>& image, T value, bool roots) {
  SeparableSaito(image, value, roots, "SlowSaito", LinePass::kWindow);
}

template <class T>
void Chamfer(Image3d<T>& image, T value) {
  if (image.IsEmpty()) return;
  const Steps st = CheckedSteps(image, "Chamfer");
  const float x2 = st.x * st.x, y2 = st.y * st.y, z2 = st.z * st.z;
  const MaskSteps m = {st.x,
                       st.y,
                       st.z,
                       std::sqrt(x2 + y2),
                       std::sqrt(x2 + z2),
                       std::sqrt(y2 + z2),
                       std::sqrt((x2 + y2) + z2)};
  SweepTransform<true>(image, value, m);
}

template <class T>
void CityBlock(Image3d<T>& image, T value) {
  if (image.IsEmpty()) return;
  const Steps st = CheckedSteps(image, "CityBlock");
  SweepTransform<false>(image, value, {st.x, st.y, st.z, 0, 0, 0, 0});
}

template <class T>
void EDM(Image3d<T>& image, unsigned char mask, T value, bool roots) {
  if (image.IsEmpty()) return;
  const PlaneTables t = OffsetTables(image, "EDM");
  const size_t w = image.GetWidth(), h = image.GetHeight(), d = image.GetNumSlices();
  float* data = image.GetFirstVoxelAddr();
  const size_t n = image.GetImageSize();

  if (d == 1) {
    std::vector<Offset2> offsets(w * h);
    PlaneDistances(data, value, w, h, mask != 0, t, offsets, roots, kFar);
    return;
  }

  const std::vector<float> sqZ = SquaredSteps(d + 2, t.st.z * t.st.z);
  FramedVolume v{{}, w, h, d, w + 2, h + 2, t.sqX.data(), t.sqY.data(), sqZ.data()};
  const Offset3 marker{static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                       static_cast<std::uint16_t>(d)};
  v.o.assign(v.W * v.H * (d + 2), marker);
  bool any = false;
  for (size_t z = 0; z < d; ++z)
    for (size_t y = 0; y < h; ++y) {
      const float* row = data + (z * h + y) * w;
      Offset3* framed = v.o.data() + ((z + 1) * v.H + y + 1) * v.W + 1;
      for (size_t x = 0; x < w; ++x)
        if (row[x] != value) {
          framed[x] = Offset3{0, 0, 0};
          any = true;
        }
    }
  if (!any) {
    std::fill(data, data + n, kFar);
    return;
  }
  static const int kOctants[8][3] = {{-1, -1, -1}, {1, 1, 1},   {1, -1, -1}, {-1, 1, 1},
                                     {1, 1, -1},   {-1, -1, 1}, {-1, 1, -1}, {1, -1, 1}};
  for (const auto& s : kOctants) {
    if (mask != 0) OctantSweep26(v, s[0], s[1], s[2]);
    else OctantSweep6(v, s[0], s[1], s[2]);
  }
  for (size_t z = 0; z < d; ++z)
    for (size_t y = 0; y < h; ++y) {
      float* row = data + (z * h + y) * w;
      const Offset3* framed = v.o.data() + ((z + 1) * v.H + y + 1) * v.W + 1;
      for (size_t x = 0; x < w; ++x) {
        const float l = v.Length(framed[x].dx, framed[x].dy, framed[x].dz);
        row[x] = roots ? std::sqrt(l) : l;
      }
    }
}

#define ORMO_DISTANCE_TRANSFORM_INSTANCES_(T)                                \
  template void HybridSaito<T>(Image3d<T>&, unsigned char, T, bool);         \
  template void FastSaito<T>(Image3d<T>&, T, bool);                          \
  template void SlowSaito<T>(Image3d<T>&, T, bool);                          \
  template void Chamfer<T>(Image3d<T>&, T);                                  \
  template void CityBlock<T>(Image3d<T>&, T);                                \
  template void EDM<T>(Image3d<T>&, unsigned char, T, bool);
// The distance maps exist for float voxels only.
ORMO_DISTANCE_TRANSFORM_INSTANCES_(float)
#undef ORMO_DISTANCE_TRANSFORM_INSTANCES_

}  // namespace ormo
