/*
 * Measures single components of a labelled image and blanks out components picked by a predicate.
 * A measurement finds the label's record, cuts the record's box to the label image and hands it to
 * one shared scan, which passes each position carrying the label to a lambda that sums, counts,
 * compares or collects; Radius gets there through GetComponentBoundary. A second image is checked
 * against the box before it is read or written. Only the two centres apply the displacement, and
 * only EraseComponents alters the label image. The templates are defined here, so the
 * instantiations at the end fix which type combinations other sources can link.
 */
#include "measure/component_measures.h"

#include <cmath>
#include <limits>

namespace ormo {

namespace {

using Box = VOI<T_pair<size_t, size_t>>;

// The reference points into labels.components, so it holds only as long as that record does. The
// message becomes the exception text, which lets each caller report under its own wording.
template <class L, class V>
const ComponentInfo<L, V>& FindOrThrow(const LabeledImage3d<L, V>& labels, L label,
                                       const char* message) {
  const auto it = labels.components.find(label);
  if (it == labels.components.end()) throw InternalException(message);
  return it->second;
}

// Calls f(x, y, z) for every voxel of box (inside the label image) that carries label, z
// outermost, x innermost.
template <class L, class F>
void ForEachVoxel(const Image3d<L>& labels, const Box& box, L label, F f) {
  // A box with a size of 0 on some axis makes no call. Voxels of the label outside the box are not
  // visited, so a record's box has to enclose its whole component.
  for (size_t z = box.offset.z; z < box.offset.z + box.size.z; ++z)
    for (size_t y = box.offset.y; y < box.offset.y + box.size.y; ++y) {
      // Each voxel is compared before f runs and is not visited again, so f may overwrite the
      // label at the position it is given, as EraseComponents does.
      const L* row = labels.GetVoxelAddr(0, y, z);
      for (size_t x = box.offset.x; x < box.offset.x + box.size.x; ++x)
        if (row[x] == label) f(x, y, z);
    }
}

// Whether an image of that size holds every voxel of box shifted by d (no wrap-around).
bool Covers(const Vector3d<size_t>& size, const Box& box, const Vector3d<int>& d) {
  // An axis of size 0 cannot fail, whatever its offset. Signed 64-bit sums keep a negative d from
  // wrapping: offset 4, size 5 and d = 2 give first = 6 and end = 11, which an image of 10 rejects
  // and one of 11 accepts. The test first < 0 must stay ahead of the cast of end to unsigned.
  for (size_t a = 0; a < 3; ++a) {
    if (box.size[a] == 0) continue;
    const long long first = static_cast<long long>(box.offset[a]) + d[a];
    const long long end = first + static_cast<long long>(box.size[a]);
    if (first < 0 || static_cast<unsigned long long>(end) > size[a]) return false;
  }
  return true;
}

// The component's box cut to the label image and, on an axis with a negative displacement, to
// the positions that stay at or above 0 once displaced.
template <class L, class V>
Box ScanBox(const LabeledImage3d<L, V>& labels, const ComponentInfo<L, V>& c) {
  Box box = BoxInImage(c.voi, labels.GetSize());
  const Vector3d<int> d = labels.GetDisplacement();
  for (size_t a = 0; a < 3; ++a) {
    if (d[a] >= 0) continue;
    // The lowest position that lands at 0 once displaced. Widening before the negation matters
    // because the smallest int has no positive counterpart in int. With d = -3, offset 1 and size
    // 5, start is 3 and end is 6, so the box becomes offset 3, size 3; with size 2 nothing is left
    // and the size becomes 0.
    const size_t start = static_cast<size_t>(-static_cast<long long>(d[a]));
    const size_t end = box.offset[a] + box.size[a];
    if (start >= end)
      box.size[a] = 0;
    else if (start > box.offset[a])
      box.size[a] = end - start, box.offset[a] = start;
  }
  return box;
}

// ((S / n) + d) / r on each axis, in microns.
Vector3d<float> CentreFrom(double sx, double sy, double sz, double n, const Vector3d<int>& d,
                           const Vector3d<float>& r) {
  // The displacement counts voxels, so it is added before the division by voxels per micron: sx =
  // 30, n = 3, d.x = 2 and r.x = 10 give 1.2. Callers must rule out n = 0 first.
  return Vector3d<float>(static_cast<float>((sx / n + d.x) / r.x),
                         static_cast<float>((sy / n + d.y) / r.y),
                         static_cast<float>((sz / n + d.z) / r.z));
}

// Unweighted centre over the scan box; false when no voxel carries the label.
template <class L, class V>
bool PlainCentre(const LabeledImage3d<L, V>& labels, const Box& box, L label,
                 Vector3d<float>& centre) {
  // Sums in double: float stops counting at 2^24 voxels.
  double sx = 0, sy = 0, sz = 0, n = 0;
  ForEachVoxel(labels, box, label, [&](size_t x, size_t y, size_t z) {
    sx += static_cast<double>(x);
    sy += static_cast<double>(y);
    sz += static_cast<double>(z);
    n += 1;
  });
  // Guards the division in CentreFrom and leaves centre untouched, so the caller decides what a
  // missing label means: Center reports zeros, WeightedCenter throws.
  if (n == 0) return false;
  centre = CentreFrom(sx, sy, sz, n, labels.GetDisplacement(), labels.GetResolution().GetRes());
  return true;
}

}  // namespace

template <class L, class V>
bool Center(const LabeledImage3d<L, V>& labels, L label, Vector3d<float>& centre) {
  const ComponentInfo<L, V>& c = FindOrThrow(labels, label, "Center: No such label.");
  if (PlainCentre(labels, ScanBox(labels, c), label, centre)) return true;
  centre = Vector3d<float>(0, 0, 0);
  return false;
}

template <class T, class L, class V>
bool WeightedCenter(const Image3d<T>& intensity, const LabeledImage3d<L, V>& labels, L label,
                    Vector3d<float>& centre) {
  const ComponentInfo<L, V>& c = FindOrThrow(labels, label, "WeightedCenter: No such label.");
  const Box box = ScanBox(labels, c);
  const Vector3d<int> d = labels.GetDisplacement();
  // ScanBox has already dropped positions that would fall below 0, so what can still fail here is
  // the far end of an axis. The check has to precede the scan, which reads intensity at displaced
  // positions.
  if (!Covers(intensity.GetSize(), box, d))
    throw InternalException("WeightedCenter: VOI out of bounds.");
  double sx = 0, sy = 0, sz = 0, w = 0;
  ForEachVoxel(labels, box, label, [&](size_t x, size_t y, size_t z) {
    // The sum is formed in signed arithmetic so that a negative displacement subtracts; the cut
    // box keeps the result at 0 or above.
    const double t = static_cast<double>(
        intensity.GetVoxel(static_cast<size_t>(static_cast<long long>(x) + d.x),
                           static_cast<size_t>(static_cast<long long>(y) + d.y),
                           static_cast<size_t>(static_cast<long long>(z) + d.z)));
    // The undisplaced position is weighted, since CentreFrom adds d once at the end. Voxels at x =
    // 2 with value 1 and x = 5 with value 3 give 17 / 4 = 4.25 before displacement.
    sx += static_cast<double>(x) * t;
    sy += static_cast<double>(y) * t;
    sz += static_cast<double>(z) * t;
    w += t;
  });
  // A zero sum means either that the voxels under the component are all 0 or that no voxel was
  // found. The unweighted centre below tells the two apart: it succeeds in the first case and
  // returns false in the second.
  if (w > 0) {
    centre = CentreFrom(sx, sy, sz, w, d, labels.GetResolution().GetRes());
    return true;
  }
  if (!PlainCentre(labels, box, label, centre))
    throw InternalException("WeightedCenter: Label not found in defined VOI.");
  return true;
}

template <class L, class V>
std::vector<Vector3d<size_t>> GetComponentBoundary(const LabeledImage3d<L, V>& labels, L label) {
  const ComponentInfo<L, V>& c = FindOrThrow(labels, label, "LabeledImage3d: No such label.");
  const Vector3d<size_t>& s = labels.GetSize();
  std::vector<Vector3d<size_t>> out;
  ForEachVoxel(labels, BoxInImage(c.voi, s), label, [&](size_t x, size_t y, size_t z) {
    // Off the border every face neighbour lies inside the image.
    bool boundary = labels.OnBorder(x, y, z);
    auto other = [&](size_t i) { return !(labels.GetVoxel(i) == label); };
    // Neighbours are reached by steps in the linear index: 1 along x, s.x along y, s.x * s.y along
    // z, so 1, 10 and 80 in an image of 10 by 8 by n. An axis of extent 1 is skipped because its
    // step would leave the row, slice or image. The tests on boundary also keep border voxels from
    // reading outside.
    const size_t i = labels.GetIndex(x, y, z);
    if (!boundary && s.x > 1) boundary = other(i - 1) || other(i + 1);
    if (!boundary && s.y > 1) boundary = other(i - s.x) || other(i + s.x);
    if (!boundary && s.z > 1) boundary = other(i - s.x * s.y) || other(i + s.x * s.y);
    if (boundary) out.emplace_back(x, y, z);
  });
  return out;
}

template <class L, class V>
void Radius(const LabeledImage3d<L, V>& labels, L label, const Vector3d<float>& centre, float& min,
            float& max, float& mean) {
  FindOrThrow(labels, label, "LabeledImage3d: No such label.");
  const std::vector<Vector3d<size_t>> boundary = GetComponentBoundary(labels, label);
  const Vector3d<float> r = labels.GetResolution().GetRes();
  // Start values that the first boundary voxel replaces. With an empty list they stay as they are,
  // and the mean below becomes 0 / 0.
  min = std::numeric_limits<float>::max();
  max = 0;
  double sum = 0;
  for (const Vector3d<size_t>& p : boundary) {
    // Boundary positions are taken without the displacement, so centre has to be given in that
    // same frame; the result of Center includes the displacement.
    const float dx = static_cast<float>(p.x) / r.x - centre.x,
                dy = static_cast<float>(p.y) / r.y - centre.y,
                dz = static_cast<float>(p.z) / r.z - centre.z;
    const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (dist > max) max = dist;
    if (dist < min) min = dist;
    sum += dist;
  }
  mean = static_cast<float>(sum / static_cast<double>(boundary.size()));
}

template <class T, class L, class V>
void IntensityHist(const Image3d<T>& intensity, const LabeledImage3d<L, V>& labels, L label,
                   std::valarray<unsigned long>& hist) {
  const ComponentInfo<L, V>& c = FindOrThrow(labels, label, "LabeledImage3d: No such label.");
  const Box box = BoxInImage(c.voi, labels.GetSize());
  if (!Covers(intensity.GetSize(), box, Vector3d<int>(0, 0, 0)))
    throw InternalException("IntensityHist: VOI out of bounds.");
  // The cast comes before the + 1 so that the sum is done in size_t; unsigned char gives 255 + 1 =
  // 256 bins. Values index the bins directly, which requires a T without negative or fractional
  // values.
  hist.resize(static_cast<size_t>(std::numeric_limits<T>::max()) + 1, 0);
  hist = 0;
  ForEachVoxel(labels, box, label, [&](size_t x, size_t y, size_t z) {
    ++hist[static_cast<size_t>(intensity.GetVoxel(x, y, z))];
  });
}

template <class T, class L, class V>
void MinMaxComponentValue(const Image3d<T>& intensity, const LabeledImage3d<L, V>& labels, L label,
                          T& min, T& max) {
  const ComponentInfo<L, V>& c = FindOrThrow(labels, label, "LabeledImage3d: No such label.");
  const Box box = BoxInImage(c.voi, labels.GetSize());
  if (!Covers(intensity.GetSize(), box, Vector3d<int>(0, 0, 0)))
    throw InternalException("MinMaxComponentValue: VOI out of bounds.");
  // The limits start crossed, and the two tests in the scan are independent because one voxel may
  // have to set both. lowest() is needed since min() of a floating type is its smallest positive
  // normal value, which would hide negative maxima.
  min = std::numeric_limits<T>::max();
  max = std::numeric_limits<T>::lowest();
  ForEachVoxel(labels, box, label, [&](size_t x, size_t y, size_t z) {
    const T v = intensity.GetVoxel(x, y, z);
    if (v > max) max = v;
    if (v < min) min = v;
  });
}

namespace {

// The image written must hold every record's box (cut to the label image).
template <class T, class L, class V>
void CheckCovers(const Image3d<T>& image, const LabeledImage3d<L, V>& labels, const char* message) {
  // Looks at all records, including those the predicate will turn down, so that a throw comes
  // before the first voxel is written.
  for (const auto& e : labels.components)
    if (!Covers(image.GetSize(), BoxInImage(e.second.voi, labels.GetSize()),
                Vector3d<int>(0, 0, 0)))
      throw InternalException(message);
}

}  // namespace

template <class T, class L, class V, class P>
void EraseComponents(Image3d<T>& image, LabeledImage3d<L, V>& labels, P& predicate) {
  CheckCovers(image, labels, "EraseComponents: VOI out of bounds.");
  bool highest_removed = false;
  for (auto it = labels.components.begin(); it != labels.components.end();) {
    // The iterator moves on before the body runs, because erasing current would leave nothing
    // valid to advance from.
    const auto current = it++;
    // The predicate sees the image as left by the components already blanked, so the order of the
    // records can influence its answer.
    if (!predicate(current->second, image)) continue;
    const L label = current->first;
    const T fill = ColorInversion(current->second.value);
    // Only noted here and settled once after the loop, as further labels may still go. With labels
    // 1, 2 and 5, removing 2 leaves the maximum at 5, while removing 5 calls for a new one.
    if (label == labels.get_max_label()) highest_removed = true;
    ForEachVoxel(labels, BoxInImage(current->second.voi, labels.GetSize()), label,
                 [&](size_t x, size_t y, size_t z) {
                   image.SetVoxel(x, y, z, fill);
                   labels.SetVoxel(x, y, z, L(0));
                 });
    labels.components.erase(current);
  }
  if (highest_removed) labels.FindAndSetMaxLabel();
}

template <class T, class L, class V, class P>
void RemoveComponents(Image3d<T>& image, const LabeledImage3d<L, V>& labels, P& predicate) {
  CheckCovers(image, labels, "RemoveComponents: VOI out of bounds.");
  // Label voxels and records stay, so a later call meets the same components again, now over the
  // filled image.
  for (const auto& e : labels.components) {
    if (!predicate(e.second, image)) continue;
    const T fill = ColorInversion(e.second.value);
    ForEachVoxel(labels, BoxInImage(e.second.voi, labels.GetSize()), e.first,
                 [&](size_t x, size_t y, size_t z) { image.SetVoxel(x, y, z, fill); });
  }
}

// A new type combination needs its own line in this list, or callers using it will fail to link.
template bool Center(const LabeledImage3d<size_t, unsigned char>&, size_t, Vector3d<float>&);
template bool Center(const LabeledImage3d<size_t, bool>&, size_t, Vector3d<float>&);
template bool Center(const LabeledImage3d<bool, bool>&, bool, Vector3d<float>&);
#define ORMO_INST_WEIGHTED_(T, L, V) \
  template bool WeightedCenter(const Image3d<T>&, const LabeledImage3d<L, V>&, L, Vector3d<float>&);
ORMO_INST_WEIGHTED_(unsigned char, unsigned short, bool)
ORMO_INST_WEIGHTED_(unsigned char, size_t, unsigned char)
ORMO_INST_WEIGHTED_(unsigned char, size_t, bool)
ORMO_INST_WEIGHTED_(unsigned char, bool, bool)
ORMO_INST_WEIGHTED_(unsigned short, unsigned short, bool)
ORMO_INST_WEIGHTED_(unsigned short, size_t, unsigned short)
#undef ORMO_INST_WEIGHTED_
template std::vector<Vector3d<size_t>> GetComponentBoundary(
    const LabeledImage3d<size_t, unsigned char>&, size_t);
template void Radius(const LabeledImage3d<size_t, unsigned char>&, size_t, const Vector3d<float>&,
                     float&, float&, float&);
template void IntensityHist(const Image3d<unsigned char>&,
                            const LabeledImage3d<size_t, unsigned char>&, size_t,
                            std::valarray<unsigned long>&);
template void MinMaxComponentValue(const Image3d<float>&,
                                   const LabeledImage3d<unsigned short, bool>&, unsigned short,
                                   float&, float&);
template void MinMaxComponentValue(const Image3d<float>&,
                                   const LabeledImage3d<size_t, unsigned char>&, size_t, float&,
                                   float&);
// In the four instantiations below the image type equals the record's value type, so the inverted
// source value is stored without conversion.
template void EraseComponents(Image3d<unsigned short>&, LabeledImage3d<size_t, unsigned short>&,
                              ComponentToRemove<size_t, unsigned short>&);
template void EraseComponents(Image3d<bool>&, LabeledImage3d<unsigned short, bool>&,
                              ComponentToRemove<unsigned short, bool>&);
template void RemoveComponents(Image3d<unsigned char>&,
                               const LabeledImage3d<size_t, unsigned char>&,
                               ComponentToRemove<size_t, unsigned char>&);
template void RemoveComponents(Image3d<unsigned short>&,
                               const LabeledImage3d<size_t, unsigned short>&,
                               ComponentToRemove<size_t, unsigned short>&);

}  // namespace ormo
