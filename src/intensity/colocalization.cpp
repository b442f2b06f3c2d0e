#include "intensity/colocalization.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exceptions.h"

namespace ormo {

namespace {

enum class Coef { kManders, kOverlap, kPearson };

// What one selection needs before its terms can be formed: the count, the means (Pearson) and
// the denominator that every term is divided by.
struct Stats {
  double n = 0.0;
  double sa = 0.0;
  double sb = 0.0;
  double p = 0.0;
  double q = 0.0;
  double ma = 0.0;
  double mb = 0.0;
  double d = 0.0;
};

// A slot function maps a voxel index to the selection it belongs to, or -1 for none; one pass
// thus serves every label at once, and each label's sums still run in increasing index order.

// The passes before the coefficient: Manders one (D), overlap one (P and Q), Pearson two (the
// sums and counts; P and Q about the means).
template <Coef K, class T, class Slot>
void Prepare(const T* a, const T* b, size_t n, Slot slot, std::vector<Stats>& st) {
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
      if (x.n > 0.0) {
        x.ma = x.sa / x.n;
        x.mb = x.sb / x.n;
      }
    }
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
    for (Stats& x : st) x.d = std::sqrt(x.p * x.q);
  }
}

// Whether voxel i adds a term, and the term.
template <Coef K>
bool HasTerm(double vb, unsigned int threshold) {
  if constexpr (K == Coef::kManders) return vb > threshold;
  (void)vb;
  (void)threshold;
  return true;
}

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
  st.assign(slots, Stats());
  Prepare<K>(a, b, n, slot, st);
  std::vector<double> coef(slots, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const long s = slot(i);
    if (s < 0 || !HasTerm<K>(b[i], threshold)) continue;
    coef[s] += Term<K>(a[i], b[i], st[s]);
  }
  return coef;
}

template <class T>
void CheckChannels(const char* function, const Image3d<T>& a, const Image3d<T>& b) {
  if (a.GetImageSize() != b.GetImageSize())
    throw InternalException(std::string(function) + ": Images of different sizes.");
}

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
  Prepare<K>(pa, pb, n, [](size_t) { return 0L; }, st);

  // Every term is formed before out is touched, so out may be one of the channels.
  std::vector<double> o(n);
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (size_t i = 0; i < n; ++i) {
    const double v = HasTerm<K>(pb[i], threshold) ? Term<K>(pa[i], pb[i], st[0]) : 0.0;
    o[i] = v;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  out.CopyImageProperties(a);
  unsigned short* po = out.GetFirstVoxelAddr();
  if (!(hi > lo)) {
    for (size_t i = 0; i < n; ++i) po[i] = 0;
    return;
  }
  const double s = 65535.0 / (hi - lo);
  for (size_t i = 0; i < n; ++i) {
    const double x = (o[i] - lo) * s;
    po[i] = x >= 0.0 ? (x < 65535.0 ? static_cast<unsigned short>(x) : 65535) : 0;
  }
}

template <Coef K, class T>
double ValueForm(const Image3d<T>& a, const Image3d<T>& b, unsigned int threshold) {
  std::vector<Stats> st;
  return Coefficients<K>(a.GetFirstVoxelAddr(), b.GetFirstVoxelAddr(), a.GetImageSize(),
                         [](size_t) { return 0L; }, 1, threshold, st)[0];
}

template <Coef K, class T>
double LabelValueForm(const char* function, const Image3d<T>& a, const Image3d<T>& b,
                      const Image3d<unsigned short>& labels, int label, unsigned int threshold) {
  CheckChannels(function, a, b);
  if (label == -1) return ValueForm<K>(a, b, threshold);
  const size_t n = a.GetImageSize();
  CheckLabels(function, labels, n);
  const unsigned short* pl = labels.GetFirstVoxelAddr();
  std::vector<Stats> st;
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
  unsigned short top = 0;
  for (size_t i = 0; i < n; ++i)
    if (pl[i] > top) top = pl[i];
  std::vector<Stats> st;
  const std::vector<double> coef =
      Coefficients<K>(a.GetFirstVoxelAddr(), b.GetFirstVoxelAddr(), n,
                      [pl](size_t i) { return static_cast<long>(pl[i]); },
                      static_cast<size_t>(top) + 1, threshold, st);
  std::map<unsigned short, double> coefs;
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
  MapForm<Coef::kOverlap>("Overlap", a, b, out, 0);
}
template <class T>
void Pearson(const Image3d<T>& a, const Image3d<T>& b, Image3d<unsigned short>& out) {
  MapForm<Coef::kPearson>("Pearson", a, b, out, 0);
}

template <class T>
double MandersC(const Image3d<T>& a, const Image3d<T>& b, unsigned int threshold) {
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
