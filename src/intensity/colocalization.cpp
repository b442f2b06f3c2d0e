/*
 * Measures how far two channels coincide, as a Manders, overlap or Pearson coefficient, for a
 * whole image, one label or every label, or as a 16-bit map of each voxel's contribution. Prepare
 * first gathers the sums that form the denominator, then a further pass adds the terms, each
 * already divided by it. MapForm, ValueForm, LabelValueForm and PerLabelForm check sizes where
 * needed and choose the selection; the public functions only pick the coefficient. The whole-image
 * Manders value takes a separate vectorised route that must add the same terms in the same order
 * to give the same double.
 */
#include "intensity/colocalization.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "base/cpu_features.h"
#include "exceptions.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ormo {

namespace {

// Passed as a template argument, so the choice is made by if constexpr and costs nothing inside
// the voxel loops.
enum class Coef { kManders, kOverlap, kPearson };

// What one selection needs before its terms can be formed: the count, the means (Pearson) and
// the denominator that every term is divided by.
struct Stats {
  double n = 0.0;
  // Sums of the two channels, filled for Pearson alone and needed just for the means.
  double sa = 0.0;
  double sb = 0.0;
  // Sums of squares of a and b for overlap, and of squared deviations from the means for Pearson.
  double p = 0.0;
  double q = 0.0;
  double ma = 0.0;
  double mb = 0.0;
  // For Manders the sum of a over the whole selection, whatever the threshold; otherwise the
  // square root of p * q.
  double d = 0.0;
};

// A slot function maps a voxel index to the selection it belongs to, or -1 for none; one pass
// thus serves every label at once, and each label's sums still run in increasing index order.

// The passes before the coefficient: Manders one (D), overlap one (P and Q), Pearson two (the
// sums and counts; P and Q about the means).
template <Coef K, class T, class Slot>
void Prepare(const T* a, const T* b, size_t n, Slot slot, std::vector<Stats>& st) {
  // st must already hold an entry for every slot number that slot can return, since the index is
  // not checked.
  for (size_t i = 0; i < n; ++i) {
    const long s = slot(i);
    if (s < 0) continue;
    Stats& x = st[s];
    const double va = a[i];
    const double vb = b[i];
    x.n += 1.0;
    if constexpr (K == Coef::kManders) {
      x.d += va;
    } else if constexpr (K == Coef::kOverlap) {
      x.p += va * va;
      x.q += vb * vb;
    } else {
      x.sa += va;
      x.sb += vb;
    }
  }
  if constexpr (K == Coef::kPearson) {
    for (Stats& x : st) {
      // A label number that no voxel carries has n = 0; its means stay 0 instead of becoming 0 /
      // 0.
      if (x.n > 0.0) {
        x.ma = x.sa / x.n;
        x.mb = x.sb / x.n;
      }
    }
    // The deviations need the finished means, so this cannot be merged into the first pass.
    for (size_t i = 0; i < n; ++i) {
      const long s = slot(i);
      if (s < 0) continue;
      Stats& x = st[s];
      const double da = a[i] - x.ma;
      const double db = b[i] - x.mb;
      x.p += da * da;
      x.q += db * db;
    }
  }
  if constexpr (K != Coef::kManders) {
    // A channel that is constant over a selection has no deviations, so its Pearson d is 0 and
    // each term is 0 / 0, a NaN that carries into the coefficient.
    for (Stats& x : st) x.d = std::sqrt(x.p * x.q);
  }
}

// Whether voxel i adds a term, and the term.
template <Coef K>
bool HasTerm(double vb, unsigned int threshold) {
  // The comparison is strict: with threshold 0, voxels where b is 0 add nothing. Such voxels still
  // count in the denominator.
  if constexpr (K == Coef::kManders) return vb > threshold;
  (void)vb;
  (void)threshold;
  return true;
}

// Needs x.d, and for Pearson the means, from a finished Prepare. For a = 2, 4, 6 and b = 1, 2, 3
// Pearson has means 4 and 2, p = 8, q = 2 and d = 4, so the terms are 0.5, 0 and 0.5 and add up to
// 1. Manders with threshold 1 gives (4 + 6) / 12, about 0.83.
template <Coef K>
double Term(double va, double vb, const Stats& x) {
  if constexpr (K == Coef::kManders) {
    (void)vb;
    return va / x.d;
  } else if constexpr (K == Coef::kOverlap) {
    return va * vb / x.d;
  } else {
    return (va - x.ma) * (vb - x.mb) / x.d;
  }
}

// The coefficient of every slot, slots counted in st.
template <Coef K, class T, class Slot>
std::vector<double> Coefficients(const T* a, const T* b, size_t n, Slot slot, size_t slots,
                                 unsigned int threshold, std::vector<Stats>& st) {
  // Old contents of st are dropped. The caller gets the statistics back through it, which is how
  // PerLabelForm learns which labels occur.
  st.assign(slots, Stats());
  Prepare<K>(a, b, n, slot, st);
  std::vector<double> coef(slots, 0.0);
  // Each term is divided before it is added. Dividing the finished sum instead could round
  // differently and break the equality with WholeManders.
  for (size_t i = 0; i < n; ++i) {
    const long s = slot(i);
    if (s < 0 || !HasTerm<K>(b[i], threshold)) continue;
    coef[s] += Term<K>(a[i], b[i], st[s]);
  }
  return coef;
}

// Compares voxel totals and not the single axes: a 4 x 6 and a 6 x 4 image pass and are then
// paired by linear index.
template <class T>
void CheckChannels(const char* function, const Image3d<T>& a, const Image3d<T>& b) {
  if (a.GetImageSize() != b.GetImageSize())
    throw InternalException(std::string(function) + ": Images of different sizes.");
}

// A label image larger than the channels is accepted; only its first n voxels are read.
void CheckLabels(const char* function, const Image3d<unsigned short>& labels, size_t n) {
  if (labels.GetImageSize() < n)
    throw InternalException(std::string(function) +
                            ": The label image has fewer voxels than the images.");
}

template <Coef K, class T>
void MapForm(const char* function, const Image3d<T>& a, const Image3d<T>& b,
             Image3d<unsigned short>& out, unsigned int threshold) {
  CheckChannels(function, a, b);
  const size_t n = a.GetImageSize();
  const T* pa = a.GetFirstVoxelAddr();
  const T* pb = b.GetFirstVoxelAddr();
  std::vector<Stats> st(1);
  // The whole image is one selection, so every voxel maps to slot 0.
  Prepare<K>(pa, pb, n, [](size_t) { return 0L; }, st);

  // Every term is formed before out is touched, so out may be one of the channels.
  std::vector<double> o(n);
  // Starting from infinity and minus infinity lets the first ordinary value set both ends. NaN
  // terms fail both comparisons and change neither.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (size_t i = 0; i < n; ++i) {
    const double v = HasTerm<K>(pb[i], threshold) ? Term<K>(pa[i], pb[i], st[0]) : 0.0;
    o[i] = v;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  // The loops below write n voxels, so out has to take a's size before its address is fetched.
  out.CopyImageProperties(a);
  unsigned short* po = out.GetFirstVoxelAddr();
  // True for an empty image, for equal terms and when all terms are NaN. Such a map has no range
  // to stretch and becomes all zero, which also avoids dividing by zero.
  if (!(hi > lo)) {
    for (size_t i = 0; i < n; ++i) po[i] = 0;
    return;
  }
  // Stretches the terms so that the smallest maps to 0 and the largest to 65535. With lo = 0 and
  // hi = 0.002, a term of 0.001 lands at about 32767.5 and is truncated to 32767. The values
  // therefore compare within one map but not between maps.
  const double s = 65535.0 / (hi - lo);
  for (size_t i = 0; i < n; ++i) {
    const double x = (o[i] - lo) * s;
    // The bounds are tested before the conversion because rounding may push the largest term
    // slightly past 65535.
    po[i] = x >= 0.0 ? (x < 65535.0 ? static_cast<unsigned short>(x) : 65535) : 0;
  }
}

// Manders' coefficient of the whole image, the same double as Coefficients gives: the terms
// added one by one in voxel order. The denominator sums whole numbers below 2^53 (fewer than
// 2^37 voxels), so integer lanes give it exactly. Which voxels pass is taken 64 at a time as a
// bit mask, since the threshold test is a coin toss on noisy channels, and a voxel's term is
// looked up in a table of every value's quotient once the image has more voxels than values.
typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef uint32_t U32x16 __attribute__((vector_size(64)));

// Finds the sum and the largest value of a in one pass; the sum becomes the denominator and the
// maximum sets the size of the quotient table.
template <class T>
ORMO_KERNEL_INLINE void SumAndTop(const T* a, size_t n, uint64_t& total, T& top) {
  typedef T Lane __attribute__((vector_size(16)));
  // The conversion below needs equal lane counts: 16 bytes widen to sixteen 32-bit lanes, 8 shorts
  // to eight.
  typedef std::conditional_t<sizeof(T) == 1, U32x16, U32x8> Wide;
  constexpr size_t kLanes = 16 / sizeof(T), kBlock = 4096;  // 4096 * 65535 fits 32 bits
  Lane m = Lane{};
  uint64_t sum = 0;
  size_t i = 0;
  while (i + kLanes <= n) {
    // Each block ends by emptying its 32-bit lanes into the 64-bit sum, so they cannot overflow
    // however large the image is. The block length is a multiple of kLanes, so no voxel is skipped
    // between blocks.
    const size_t e = std::min(n, i + kBlock);
    Wide s = Wide{};
    for (; i + kLanes <= e; i += kLanes) {
      Lane x;
      // memcpy loads the lanes without requiring the voxel address to be aligned.
      std::memcpy(&x, a + i, sizeof x);
      m = x > m ? x : m;
      s += __builtin_convertvector(x, Wide);
    }
    for (size_t j = 0; j < kLanes; ++j) sum += s[j];
  }
  T t = 0;
  for (size_t j = 0; j < kLanes; ++j) t = m[j] > t ? m[j] : t;
  // The last n % kLanes voxels do not fill a vector and are taken singly.
  for (; i < n; ++i) {
    sum += a[i];
    t = a[i] > t ? a[i] : t;
  }
  total = sum;
  top = t;
}

// Bit j set where b[j] > t, for count <= 64 voxels.
template <class T>
ORMO_KERNEL_INLINE uint64_t PassMask(const T* b, size_t count, T t) {
#if defined(__SSE2__)
  // Only a full group of 64 takes the vector path, since it reads all 64 voxels; a shorter one
  // would be read past its end.
  if (count == 64) {
    const __m128i tv = sizeof(T) == 1 ? _mm_set1_epi8(static_cast<char>(t))
                                      : _mm_set1_epi16(static_cast<short>(t));
    const __m128i zero = _mm_setzero_si128();
    uint64_t stays = 0;  // the voxels at or below t
    for (size_t j = 0; j < 64; j += 16) {
      const __m128i* p = reinterpret_cast<const __m128i*>(b + j);
      unsigned bits;
      if constexpr (sizeof(T) == 1) {
        // SSE2 has no unsigned byte comparison, so a saturating subtraction stands in: b - t is 0
        // exactly when b <= t. With t = 10, a 12 leaves 2 and clears its bit, while 10 and 7 leave
        // 0 and set it.
        bits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(_mm_loadu_si128(p), tv), zero));
      } else {
        const __m128i lo = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_loadu_si128(p), tv), zero);
        const __m128i hi = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_loadu_si128(p + 1), tv), zero);
        // Each comparison covers 8 voxels with lanes of 0 or -1. Packing with signed saturation
        // keeps those values as bytes, in order, so the mask again holds one bit per voxel.
        bits = _mm_movemask_epi8(_mm_packs_epi16(lo, hi));
      }
      stays |= static_cast<uint64_t>(bits) << j;
    }
    // Inverted because the bits gathered so far mark the voxels that fail.
    return ~stays;
  }
#endif
  // Bits from count upward stay 0, so SumPassing never looks at a voxel beyond the end.
  uint64_t m = 0;
  for (size_t j = 0; j < count; ++j) m |= static_cast<uint64_t>(b[j] > t) << j;
  return m;
}

// Adds q of a for every voxel that passes. The lowest set bit is taken first and m &= m - 1 clears
// it: the mask 10100 in binary yields voxels 2 and 4. The additions thus run in increasing voxel
// order, which the rounding of the sum depends on.
template <class T, class Quotient>
ORMO_KERNEL_INLINE double SumPassing(const T* a, const T* b, size_t n, T t, Quotient q) {
  double sum = 0.0;
  for (size_t s = 0; s < n; s += 64) {
    uint64_t m = PassMask(b + s, std::min<size_t>(64, n - s), t);
    for (; m != 0; m &= m - 1) sum += q(a[s + static_cast<size_t>(__builtin_ctzll(m))]);
  }
  return sum;
}

template <class T>
ORMO_KERNEL_INLINE double WholeMandersOf(const T* a, const T* b, size_t n,
                                         unsigned int threshold) {
  // This also protects the narrowing that follows: for 8-bit voxels a threshold of 256 would turn
  // into 0 and let nearly everything pass.
  if (threshold >= std::numeric_limits<T>::max()) return 0.0;  // no voxel passes
  const T t = static_cast<T>(threshold);
  uint64_t total;
  T top;
  SumAndTop(a, n, total, top);
  const double d = static_cast<double>(total);
  // Filling the table costs top + 1 divisions, so with no more than top voxels dividing directly
  // is no dearer. An empty image also goes this way and returns 0.
  if (static_cast<size_t>(top) >= n)
    return SumPassing(a, b, n, t, [d](T v) ORMO_KERNEL_LAMBDA { return v / d; });
  // No value of a exceeds top, so every lookup stays inside the table. Each entry is the same
  // division that Term performs, so the result does not change. If a is zero everywhere, the
  // single entry is 0 / 0 and the sum is NaN as soon as one voxel passes.
  std::vector<double> quotient(static_cast<size_t>(top) + 1);
  for (size_t v = 0; v < quotient.size(); ++v) quotient[v] = static_cast<double>(v) / d;
  const double* qv = quotient.data();
  return SumPassing(a, b, n, t, [qv](T v) ORMO_KERNEL_LAMBDA { return qv[v]; });
}

template <class T>
double WholeMandersBaseline(const T* a, const T* b, size_t n, unsigned int threshold) {
  return WholeMandersOf(a, b, n, threshold);
}

#if defined(__x86_64__)
#define ORMO_MANDERS_AVX2 1
// The same body with AVX2 code generation, which applies to WholeMandersOf only where it is
// inlined here. Integer sums, single divisions and ordered additions give the same double on
// either route.
template <class T>
__attribute__((target("avx2"))) double WholeMandersAvx2(const T* a, const T* b, size_t n,
                                                         unsigned int threshold) {
  return WholeMandersOf(a, b, n, threshold);
}
#endif

template <class T>
double WholeManders(const T* a, const T* b, size_t n, unsigned int threshold) {
#ifdef ORMO_MANDERS_AVX2
  // Decided at run time, because a processor without AVX2 cannot execute that variant.
  if (UseAvx2Kernels()) return WholeMandersAvx2(a, b, n, threshold);
#endif
  return WholeMandersBaseline(a, b, n, threshold);
}

// Does not compare the image sizes itself; callers run CheckChannels first.
template <Coef K, class T>
double ValueForm(const Image3d<T>& a, const Image3d<T>& b, unsigned int threshold) {
  if constexpr (K == Coef::kManders)
    return WholeManders(a.GetFirstVoxelAddr(), b.GetFirstVoxelAddr(), a.GetImageSize(),
                        threshold);
  std::vector<Stats> st;
  return Coefficients<K>(a.GetFirstVoxelAddr(), b.GetFirstVoxelAddr(), a.GetImageSize(),
                         [](size_t) { return 0L; }, 1, threshold, st)[0];
}

template <Coef K, class T>
double LabelValueForm(const char* function, const Image3d<T>& a, const Image3d<T>& b,
                      const Image3d<unsigned short>& labels, int label, unsigned int threshold) {
  CheckChannels(function, a, b);
  // A label of -1 selects the whole image, and the label image is then neither read nor checked.
  if (label == -1) return ValueForm<K>(a, b, threshold);
  const size_t n = a.GetImageSize();
  CheckLabels(function, labels, n);
  const unsigned short* pl = labels.GetFirstVoxelAddr();
  std::vector<Stats> st;
  // Label 0 can be asked for like any other. A label that no voxel carries, including one outside
  // the 16-bit range, selects nothing and gives 0.
  return Coefficients<K>(a.GetFirstVoxelAddr(), b.GetFirstVoxelAddr(), n,
                         [pl, label](size_t i) { return pl[i] == label ? 0L : -1L; }, 1,
                         threshold, st)[0];
}

template <Coef K, class T>
std::map<unsigned short, double> PerLabelForm(const char* function, const Image3d<T>& a,
                                              const Image3d<T>& b,
                                              const Image3d<unsigned short>& labels,
                                              unsigned int threshold) {
  CheckChannels(function, a, b);
  const size_t n = a.GetImageSize();
  CheckLabels(function, labels, n);
  const unsigned short* pl = labels.GetFirstVoxelAddr();
  // The largest label present fixes the number of slots, so the label itself can serve as the slot
  // index. Labels 0, 2 and 5 need six slots, of which 1, 3 and 4 stay empty.
  unsigned short top = 0;
  for (size_t i = 0; i < n; ++i)
    if (pl[i] > top) top = pl[i];
  std::vector<Stats> st;
  const std::vector<double> coef =
      Coefficients<K>(a.GetFirstVoxelAddr(), b.GetFirstVoxelAddr(), n,
                      [pl](size_t i) { return static_cast<long>(pl[i]); },
                      static_cast<size_t>(top) + 1, threshold, st);
  std::map<unsigned short, double> coefs;
  // Slot 0 is computed but left out of the result, as are label numbers without voxels. A label
  // that has voxels but none above the Manders threshold stays in, with 0 if its terms are absent.
  for (size_t l = 1; l < coef.size(); ++l)
    if (st[l].n > 0.0) coefs.emplace(static_cast<unsigned short>(l), coef[l]);
  return coefs;
}

}  // namespace

template <class T>
void Manders(const Image3d<T>& a, const Image3d<T>& b, Image3d<unsigned short>& out,
             unsigned int threshold) {
  MapForm<Coef::kManders>("Manders", a, b, out, threshold);
}
template <class T>
void Overlap(const Image3d<T>& a, const Image3d<T>& b, Image3d<unsigned short>& out) {
  // The threshold is a placeholder here: HasTerm looks at it for Manders only.
  MapForm<Coef::kOverlap>("Overlap", a, b, out, 0);
}
template <class T>
void Pearson(const Image3d<T>& a, const Image3d<T>& b, Image3d<unsigned short>& out) {
  MapForm<Coef::kPearson>("Pearson", a, b, out, 0);
}

template <class T>
double MandersC(const Image3d<T>& a, const Image3d<T>& b, unsigned int threshold) {
  // The check sits here so that the error names the public function; the overload with labels
  // leaves it to LabelValueForm.
  CheckChannels("MandersC", a, b);
  return ValueForm<Coef::kManders>(a, b, threshold);
}
template <class T>
double MandersC(const Image3d<T>& a, const Image3d<T>& b,
                const LabeledImage3d<unsigned short, bool>& labels, int label,
                unsigned int threshold) {
  return LabelValueForm<Coef::kManders>("MandersC", a, b, labels, label, threshold);
}
template <class T>
double OverlapC(const Image3d<T>& a, const Image3d<T>& b) {
  CheckChannels("OverlapC", a, b);
  return ValueForm<Coef::kOverlap>(a, b, 0);
}
template <class T>
double OverlapC(const Image3d<T>& a, const Image3d<T>& b,
                const LabeledImage3d<unsigned short, bool>& labels, int label) {
  return LabelValueForm<Coef::kOverlap>("OverlapC", a, b, labels, label, 0);
}
template <class T>
double PearsonC(const Image3d<T>& a, const Image3d<T>& b) {
  CheckChannels("PearsonC", a, b);
  return ValueForm<Coef::kPearson>(a, b, 0);
}
template <class T>
double PearsonC(const Image3d<T>& a, const Image3d<T>& b,
                const LabeledImage3d<unsigned short, bool>& labels, int label) {
  return LabelValueForm<Coef::kPearson>("PearsonC", a, b, labels, label, 0);
}

// One call replaces a MandersC call per label: all labels share the same passes over the images.
template <class T>
std::map<unsigned short, double> MandersM(const Image3d<T>& a, const Image3d<T>& b,
                                          const LabeledImage3d<unsigned short, bool>& labels,
                                          unsigned int threshold) {
  return PerLabelForm<Coef::kManders>("MandersM", a, b, labels, threshold);
}
template <class T>
std::map<unsigned short, double> OverlapM(const Image3d<T>& a, const Image3d<T>& b,
                                          const LabeledImage3d<unsigned short, bool>& labels) {
  return PerLabelForm<Coef::kOverlap>("OverlapM", a, b, labels, 0);
}
template <class T>
std::map<unsigned short, double> PearsonM(const Image3d<T>& a, const Image3d<T>& b,
                                          const LabeledImage3d<unsigned short, bool>& labels) {
  return PerLabelForm<Coef::kPearson>("PearsonM", a, b, labels, 0);
}

// Explicit instantiations for one voxel type. A new public function has to be listed here too, or
// callers in other source files will not link.
#define ORMO_COLOC_INSTANCES_(T)                                                             \
  template void Manders<T>(const Image3d<T>&, const Image3d<T>&, Image3d<unsigned short>&,   \
                           unsigned int);                                                    \
  template void Overlap<T>(const Image3d<T>&, const Image3d<T>&, Image3d<unsigned short>&);  \
  template void Pearson<T>(const Image3d<T>&, const Image3d<T>&, Image3d<unsigned short>&);  \
  template double MandersC<T>(const Image3d<T>&, const Image3d<T>&, unsigned int);           \
  template double MandersC<T>(const Image3d<T>&, const Image3d<T>&,                          \
                              const LabeledImage3d<unsigned short, bool>&, int, unsigned int); \
  template double OverlapC<T>(const Image3d<T>&, const Image3d<T>&);                         \
  template double OverlapC<T>(const Image3d<T>&, const Image3d<T>&,                          \
                              const LabeledImage3d<unsigned short, bool>&, int);             \
  template double PearsonC<T>(const Image3d<T>&, const Image3d<T>&);                         \
  template double PearsonC<T>(const Image3d<T>&, const Image3d<T>&,                          \
                              const LabeledImage3d<unsigned short, bool>&, int);             \
  template std::map<unsigned short, double> MandersM<T>(                                     \
      const Image3d<T>&, const Image3d<T>&, const LabeledImage3d<unsigned short, bool>&,     \
      unsigned int);                                                                         \
  template std::map<unsigned short, double> OverlapM<T>(                                     \
      const Image3d<T>&, const Image3d<T>&, const LabeledImage3d<unsigned short, bool>&);    \
  template std::map<unsigned short, double> PearsonM<T>(                                     \
      const Image3d<T>&, const Image3d<T>&, const LabeledImage3d<unsigned short, bool>&);
ORMO_UNSIGNED_GREY_TYPES(ORMO_COLOC_INSTANCES_)
#undef ORMO_COLOC_INSTANCES_

}  // namespace ormo
