/*
 * Fills connected regions of equal voxels and draws lines and boxes into 3D images. Both flood
 * fills work on runs along x: a stack holds the right end of each run still to do, FloodFillWorker
 * pops one, marks it leftwards and pushes the runs touching it in adjacent rows, until the stack
 * is empty. Lines come in two kinds, a floating-point walk that skips voxels outside the image and
 * an integer Bresenham walk that hands its points to a store object. The macros at the end
 * instantiate the templates for fixed type lists.
 */
#include "draw/draw.h"

#include <cmath>
#include <cstdlib>

namespace ormo {

namespace {

// Marks the run ending at the popped index and pushes the ends of the unmarked runs of the
// neighbouring rows that touch it. Returns the number of voxels marked (0 for a stale entry).
template <class T, class L>
size_t FloodFillWorker(std::vector<size_t>& buf, const Image3d<T>& in, Image3d<L>& out, L fill,
                       const Neighbourhood& nb) {
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  const size_t last = X - 1;
  const T* iv = in.GetFirstVoxelAddr();
  L* ov = out.GetFirstVoxelAddr();
  const size_t e = buf.back();
  buf.pop_back();
  if (ov[e] == fill) return 0;
  // Read before marking, because in and out may be the same image and the loop below then
  // overwrites this voxel.
  const T old = iv[e];
  const size_t ex = in.GetX(e), ey = in.GetY(e), ez = in.GetZ(e);

  size_t count = 0;
  // The test on x keeps the run inside its row; index i - 1 at x = 0 would be the end of the
  // previous row.
  for (size_t i = e, x = ex;; --i, --x) {
    ov[i] = fill;
    ++count;
    if (x == 0 || !(iv[i - 1] == old)) break;
  }

  for (const Vector3d<int>& o : nb.offset) {
    if (o.y == 0 && o.z == 0) continue;  // offsets within the row add nothing
    const long long nx = static_cast<long long>(ex) + o.x, ny = static_cast<long long>(ey) + o.y,
                    nz = static_cast<long long>(ez) + o.z;
    if (nx < 0 || ny < 0 || nz < 0 || nx >= static_cast<long long>(X) ||
        ny >= static_cast<long long>(Y) || nz >= static_cast<long long>(Z))
      continue;
    size_t cx = static_cast<size_t>(nx);
    size_t cur = in.GetIndex(cx, static_cast<size_t>(ny), static_cast<size_t>(nz));
    size_t extension = 0;
    // The neighbouring run may reach further right than this one. It is followed to its own right
    // end first, since the worker marks only leftwards from the index it pops.
    if (iv[cur] == old && !(ov[cur] == fill)) {
      while (cx < last && iv[cur + 1] == old) {
        ++cur;
        ++cx;
        ++extension;
      }
      buf.push_back(cur);
    }
    // Looks for further run ends under the shifted run: a voxel of another value with an unmarked
    // matching voxel to its left. For a run at x = 2..5 and a neighbouring run at 5..7, cur starts
    // at 7 (extension 2, count 4) and five steps test the voxels 6 down to 2. The same end may be
    // pushed more than once; the later copies return 0 when popped.
    for (size_t s = 0; s + 1 < count + extension && cx != 0; ++s, --cur, --cx) {
      if (!(iv[cur] == old) && iv[cur - 1] == old && !(ov[cur - 1] == fill)) buf.push_back(cur - 1);
    }
  }
  return count;
}

// Moves the seed to the right end of its run. Starting mid-run would leave the voxels to its right
// unmarked, as the worker goes left from its starting point.
template <class T>
size_t SeedRunEnd(const Image3d<T>& in, size_t seed) {
  const T* v = in.GetFirstVoxelAddr();
  for (size_t x = in.GetX(seed); x + 1 < in.GetSizeX() && v[seed + 1] == v[seed]; ++x) ++seed;
  return seed;
}

// Must run before any voxel is read. An image without voxels refuses every seed here, so the
// worker can rely on X being at least 1.
template <class T>
void CheckSeed(const Image3d<T>& in, size_t seed) {
  if (seed >= in.GetImageSize()) throw InternalException("FloodFill: The seed lies outside the image.");
}

// Each axis is tested by itself, because an x beyond the row could still give an index inside the
// image, but in a later row.
template <class T>
size_t SeedIndex(const Image3d<T>& in, size_t x, size_t y, size_t z) {
  if (x >= in.GetSizeX() || y >= in.GetSizeY() || z >= in.GetSizeZ())
    throw InternalException("FloodFill: The seed lies outside the image.");
  return in.GetIndex(x, y, z);
}

// Sets the voxels of a line given in signed voxel coordinates, skipping those outside.
template <class T>
void DrawLineSigned(Image3d<T>& img, Vector3d<int> s, Vector3d<int> e, T colour) {
  auto put = [&](long long x, long long y, long long z) {
    if (x >= 0 && y >= 0 && z >= 0 && x < static_cast<long long>(img.GetSizeX()) &&
        y < static_cast<long long>(img.GetSizeY()) && z < static_cast<long long>(img.GetSizeZ()))
      img.SetVoxel(static_cast<size_t>(x), static_cast<size_t>(y), static_cast<size_t>(z), colour);
  };
  // Widened before subtracting, as the difference of two int coordinates may not fit an int.
  const long long diff[3] = {static_cast<long long>(e.x) - s.x, static_cast<long long>(e.y) - s.y,
                             static_cast<long long>(e.z) - s.z};
  unsigned long long n = 0;
  for (long long d : diff) n = std::max<unsigned long long>(n, static_cast<unsigned long long>(std::llabs(d)));
  double inc[3] = {0, 0, 0}, run[3] = {0, 0, 0};
  // With equal end points n is 0; the increments stay 0, which avoids dividing by zero, and one
  // voxel is drawn.
  if (n > 0)
    for (int a = 0; a < 3; ++a) inc[a] = static_cast<double>(diff[a]) / static_cast<double>(n);
  long long off[3] = {0, 0, 0};
  for (unsigned long long i = 0; i <= n; ++i) {
    put(s.x + off[0], s.y + off[1], s.z + off[2]);
    // Each increment lies between -1 and 1, so an axis moves by at most one voxel per step. The
    // comparisons are strict, so the offset trails the exact position: from x = 0 to 3 the loop
    // sets 0, 0, 1, 2.
    for (int a = 0; a < 3; ++a) {
      run[a] += inc[a];
      if (run[a] < 0 && run[a] < static_cast<double>(off[a] - 1)) --off[a];
      if (run[a] > 0 && run[a] > static_cast<double>(off[a] + 1)) ++off[a];
    }
  }
  // The trailing offsets stop short of the end, so the last voxel is set here.
  put(e.x, e.y, e.z);
}

}  // namespace

// The new value itself serves as the visited mark. If the seed already holds it, the first pop
// returns 0 and the image is unchanged.
template <class T>
void FloodFill(Image3d<T>& img, T new_value, size_t seed, const Neighbourhood& nb) {
  CheckSeed(img, seed);
  std::vector<size_t> buf;
  buf.push_back(SeedRunEnd(img, seed));
  while (!buf.empty()) FloodFillWorker(buf, img, img, new_value, nb);
}

template <class T>
void FloodFill(Image3d<T>& img, T new_value, size_t x, size_t y, size_t z, const Neighbourhood& nb) {
  FloodFill(img, new_value, SeedIndex(img, x, y, z), nb);
}

// Marks the region in out and leaves in to be compared against, gathering volume and bounding box
// run by run. Voxels of out that already hold label count as visited, so a seed on one gives a
// component of volume 0.
template <class T, class L>
ComponentInfo<L, T> FloodFill(const Image3d<T>& in, Image3d<L>& out, L label, size_t seed,
                              const Neighbourhood& nb) {
  CheckSeed(in, seed);
  if (out.GetSize() != in.GetSize())
    throw InternalException("FloodFill: The output image must have the size of the input image.");
  ComponentInfo<L, T> component;
  std::vector<size_t> buf;
  const size_t start = SeedRunEnd(in, seed);
  buf.push_back(start);
  while (!buf.empty()) {
    // Kept before the call, which pops it. With e = 17 and n = 4 the run covers the indices 14 to
    // 17.
    const size_t e = buf.back();
    const size_t n = FloodFillWorker(buf, in, out, label, nb);
    if (n == 0) continue;
    const size_t left = e - n + 1;
    const VOI<T_pair<size_t, size_t>> run(in.GetPos(left), Vector3d<size_t>(n, 1, 1));
    // The first run replaces the initial box, so that the box does not take part in the union.
    if (component.volume == 0) component.voi = run;
    else component.voi += run;
    component.volume += n;
  }
  // An empty region has no box to test.
  component.border = component.volume > 0 &&
                     (in.OnBorder(component.voi.offset) || in.OnBorder(component.voi.LastPos()));
  // Taken from the seed's run even when nothing was marked.
  component.value = in.GetVoxel(start);
  return component;
}

template <class T, class L>
ComponentInfo<L, T> FloodFill(const Image3d<T>& in, Image3d<L>& out, L label, size_t x, size_t y,
                              size_t z, const Neighbourhood& nb) {
  return FloodFill(in, out, label, SeedIndex(in, x, y, z), nb);
}

// Steps one voxel at a time along the axis with the largest difference and moves the other two
// when their error terms turn positive. Both end points are emitted, in order from start to end,
// giving diff[drive] + 1 points; equal end points give one. From (0,0,0) to (4,2,0) the points are
// (0,0,0), (1,0,0), (2,1,0), (3,1,0), (4,2,0).
template <class Store>
void BresenhamLine(const Store& store, Vector3d<size_t> start, Vector3d<size_t> end) {
  const Vector3d<int> s(start), e(end);
  int step[3], diff[3];
  for (int a = 0; a < 3; ++a) {
    if (e[a] < s[a]) {
      step[a] = -1;
      diff[a] = s[a] - e[a];
    } else {
      step[a] = 1;
      diff[a] = e[a] - s[a];
    }
  }
  // Ties go to x before y and y before z, so swapping the axes of a line can change which one
  // drives.
  const int drive = (diff[0] >= diff[1] && diff[0] >= diff[2]) ? 0 : (diff[1] >= diff[2] ? 1 : 2);
  const int o1 = drive == 0 ? 1 : 0, o2 = drive == 2 ? 1 : 2;
  // Doubling keeps the half-voxel threshold in integers, and long long leaves room for twice an
  // int difference.
  long long err1 = 2LL * diff[o1] - diff[drive], err2 = 2LL * diff[o2] - diff[drive];
  Vector3d<int> p = s;
  auto emit = [&]() {
    // StoreToMem takes signed points, other stores unsigned ones. p stays between the end points
    // on each axis, so it does not turn negative.
    if constexpr (std::is_same_v<Store, StoreToMem>) store.StorePoint(p);
    else store.StorePoint(Vector3d<size_t>(p));
  };
  for (int i = 0; i < diff[drive]; ++i) {
    emit();
    if (err1 > 0) {
      p[o1] += step[o1];
      err1 -= 2LL * diff[drive];
    }
    err1 += 2LL * diff[o1];
    if (err2 > 0) {
      p[o2] += step[o2];
      err2 -= 2LL * diff[drive];
    }
    err2 += 2LL * diff[o2];
    p[drive] += step[drive];
  }
  emit();
}

template <class T>
void DrawLine(Image3d<T>& img, Vector3d<size_t> start, Vector3d<size_t> end, T colour) {
  DrawLineSigned(img, Vector3d<int>(start), Vector3d<int>(end), colour);
}

template <class T>
void DrawLineBres(Image3d<T>& img, Vector3d<size_t> start, Vector3d<size_t> end, T colour) {
  BresenhamLine(StoreToImage<T>(&img, colour), start, end);
}

void DrawLineBres(std::list<Vector3d<int>>& points, Vector3d<size_t> start, Vector3d<size_t> end) {
  BresenhamLine(StoreToMem(&points), start, end);
}

// The box may start at negative coordinates or reach past the image; only its overlap with the
// image is written.
template <class T>
void DrawCube(Image3d<T>& img, const VOI<T_pair<int, size_t>>& box, T colour) {
  const VOI<T_pair<int, size_t>> img_voi(Vector3d<int>(0, 0, 0), img.GetSize());
  const VOI<T_pair<int, size_t>> part = box * img_voi;
  if (part.Size() == 0) return;
  // Distances from the end of one written row or slice to the start of the next. In slices of 10 x
  // 8 with a part of 3 x 2, skip_row is 7 and skip_slice is 60: two rows advance p by 20, and 60
  // more completes the slice of 80.
  const size_t X = img.GetSizeX(), skip_row = X - part.size.x,
               skip_slice = img.GetSliceSize() - X * part.size.y;
  T* p = img.GetVoxelAddr(static_cast<size_t>(part.offset.x), static_cast<size_t>(part.offset.y),
                          static_cast<size_t>(part.offset.z));
  for (size_t z = 0; z < part.size.z; ++z, p += skip_slice)
    for (size_t y = 0; y < part.size.y; ++y, p += skip_row)
      for (size_t x = 0; x < part.size.x; ++x) *p++ = colour;
}

// Positions are in microns and taken in pairs, each pair a separate segment; an odd last position
// is ignored. The image offset is subtracted before conversion to voxels, and segments may leave
// the image, since DrawLineSigned skips outside voxels.
template <class T>
void DrawLines(Image3d<T>& img, const std::vector<Vector3d<float>>& positions, T colour) {
  for (size_t k = 0; k + 1 < positions.size(); k += 2) {
    const Vector3d<int> a = MicronsToVoxels(positions[k] - img.GetOffset(), img.GetResolution());
    const Vector3d<int> b = MicronsToVoxels(positions[k + 1] - img.GetOffset(), img.GetResolution());
    DrawLineSigned(img, a, b, colour);
  }
}

// The template bodies live in this source file, so a type needed elsewhere must be in the matching
// list to link. The lists differ: DrawLine covers the colour types, DrawLineBres does not.
#define ORMO_FLOOD_FILL_TYPES(M) ORMO_GREY_TYPES(M) ORMO_COLOUR_TYPES(M) M(size_t) M(bool)
#define ORMO_INST_FLOOD_FILL_(T)                                                               \
  template void FloodFill(Image3d<T>&, T, size_t, size_t, size_t, const Neighbourhood&);      \
  template void FloodFill(Image3d<T>&, T, size_t, const Neighbourhood&);
// Labelling instances are exactly the (label, value) pairs of the component record.
#define ORMO_INST_FLOOD_LABEL_(L, T)                                                           \
  template ComponentInfo<L, T> FloodFill(const Image3d<T>&, Image3d<L>&, L, size_t, size_t,   \
                                         size_t, const Neighbourhood&);                        \
  template ComponentInfo<L, T> FloodFill(const Image3d<T>&, Image3d<L>&, L, size_t,           \
                                         const Neighbourhood&);
#define ORMO_LINE_TYPES(M) M(unsigned char) M(unsigned short) ORMO_COLOUR_TYPES(M) M(bool)
#define ORMO_INST_LINE_(T) \
  template void DrawLine(Image3d<T>&, Vector3d<size_t>, Vector3d<size_t>, T);
#define ORMO_BRES_TYPES(M) M(unsigned char) M(unsigned short) M(bool)
#define ORMO_INST_BRES_(T)                                                          \
  template struct StoreToImage<T>;                                                  \
  template void BresenhamLine(const StoreToImage<T>&, Vector3d<size_t>, Vector3d<size_t>); \
  template void DrawLineBres(Image3d<T>&, Vector3d<size_t>, Vector3d<size_t>, T);
#define ORMO_INST_CUBE_(T) template void DrawCube(Image3d<T>&, const VOI<T_pair<int, size_t>>&, T);
#define ORMO_LINES_TYPES(M) M(unsigned char) M(unsigned short) ORMO_COLOUR_TYPES(M)
#define ORMO_INST_LINES_(T) \
  template void DrawLines(Image3d<T>&, const std::vector<Vector3d<float>>&, T);

ORMO_FLOOD_FILL_TYPES(ORMO_INST_FLOOD_FILL_)
ORMO_COMPONENT_INFO_PAIRS(ORMO_INST_FLOOD_LABEL_)
ORMO_LINE_TYPES(ORMO_INST_LINE_)
ORMO_BRES_TYPES(ORMO_INST_BRES_)
ORMO_INST_CUBE_(unsigned char)
ORMO_INST_CUBE_(bool)
ORMO_LINES_TYPES(ORMO_INST_LINES_)
template void BresenhamLine(const StoreToMem&, Vector3d<size_t>, Vector3d<size_t>);

}  // namespace ormo
