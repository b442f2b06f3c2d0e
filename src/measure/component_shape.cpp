/*
 * Measures one labelled component in two separate ways. MC_Estimate slides a 2x2x2 (or 2x2) cell
 * over the component's box, packs which voxels carry the label into a code and adds up table
 * entries, which the Init functions first fill for the given resolution. Surface instead visits
 * the label's voxels, lets a LabelWindowCursor count exposed faces and concave places, and turns
 * the counts into an area or perimeter. Roundness builds on Surface and its voxel count, while
 * RoundnessFactor compares voxel distances with a ball whose volume is given or comes from
 * MC_Estimate.
 */
#include "measure/component_shape.h"

#include <cmath>
#include <limits>
#include <vector>

#include "measure/label_window_cursor.h"

namespace ormo {

namespace {

const double kPi = 3.14159265358979;

// The 3D weight classes in table order: the cell codes of each class, zero-padded.
const std::array<std::array<int, 38>, 25> kSurfaceClasses = {{
    {0, 255},                                                                                 // 0
    {1, 2, 4, 8, 16, 32, 64, 128, 127, 191, 223, 239, 247, 251, 253, 254},                    // T
    {5, 10, 18, 20, 24, 33, 36, 40, 65, 66, 72, 80, 126, 129, 130, 132, 160, 183, 190, 235},  // 2T
    {26, 37, 74, 82, 88, 133, 161, 164},                                                      // 3T
    {90, 165},                                                                                // 4T
    {27,  39,  78,  95,  114, 123, 125, 141, 175, 177,
     189, 215, 216, 219, 222, 228, 231, 237, 245, 250},                            // 6T
    {91, 94, 122, 167, 173, 181, 218, 229},                                        // 7T
    {3, 12, 48, 63, 192, 207, 243, 252},                                           // Ex
    {6, 9, 96, 111, 144, 159, 246, 249},                                           // Ey
    {17, 34, 68, 119, 136, 187, 221, 238},                                         // Ez
    {60, 195},                                                                     // 2·Ex
    {105, 150},                                                                    // 2·Ey
    {85, 170},                                                                     // 2·Ez
    {28, 44, 52, 56, 61, 62, 67, 124, 131, 188, 193, 194, 199, 203, 211, 227},     // T + Ex
    {22, 41, 73, 97, 104, 107, 109, 121, 134, 146, 148, 151, 158, 182, 214, 233},  // T + Ey
    {21, 42, 69, 81, 84, 87, 93, 117, 138, 162, 168, 171, 174, 186, 213, 234},     // T + Ez
    {7,   11,  13,  14,  30,  31,  45,  47,  75,  79,  112, 120,
     135, 143, 176, 180, 208, 210, 224, 225, 241, 242, 244, 248},  // 3T + 2ab
    {19,  35,  49,  50,  53,  55,  58,  59,  76,  83,  92,  115,
     140, 163, 172, 179, 196, 197, 200, 202, 205, 206, 220, 236},  // 3T + 2ac
    {25,  38,  70,  86,  89,  98,  100, 101, 103, 106, 110, 118,
     137, 145, 149, 152, 154, 155, 157, 166, 169, 185, 217, 230},  // 3T + 2bc
    {15, 240},                                                     // 4ab
    {51, 204},                                                     // 4ac
    {102, 153},                                                    // 4bc
    {54, 57, 99, 108, 147, 156, 198, 201},                         // 4T + (Ex + Ey)/2
    {29, 46, 71, 116, 139, 184, 209, 226},                         // 4T + (Ex + Ez)/2
    {23, 43, 77, 113, 142, 178, 212, 232},                         // 4T + (Ey + Ez)/2
}};
// Rows are 38 wide because the 0.5 class has 38 codes. A fraction is the part of the cell taken as
// inside: code 15 sets the four voxels of one slice, half the cell.
const std::array<std::array<int, 38>, 18> kVolumeClasses = {{
    {0},                                                                  // 0
    {1, 2, 4, 8, 16, 32, 64, 128},                                        // 0.02083
    {5, 10, 18, 20, 24, 33, 36, 40, 65, 66, 72, 80, 129, 130, 132, 160},  // 0.04166
    {26, 37, 74, 82, 88, 133, 161, 164},                                  // 0.06249
    {90, 165},                                                            // 0.08332
    {3, 6, 9, 12, 17, 34, 48, 68, 96, 136, 144, 192},                     // 0.125
    {21, 22, 28,  41,  42,  44,  52,  56,  67,  69,  73,  81,
     84, 97, 104, 131, 134, 138, 146, 148, 162, 168, 193, 194},  // 0.14583
    {60, 85, 105, 150, 170, 195},                                // 0.25
    {7,  11,  13,  14,  19,  25,  35,  38,  49,  50,  70,  76,
     98, 100, 112, 137, 140, 145, 152, 176, 196, 200, 208, 224},  // 0.33333
    {30,  45,  53,  58,  75,  83,  86,  89,  92,  101, 106, 120,
     135, 149, 154, 163, 166, 169, 172, 180, 197, 202, 210, 225},  // 0.35416
    {15,  23,  27,  29,  39,  43,  46,  51,  54,  57,  71,  77,  78,
     99,  102, 108, 113, 114, 116, 139, 141, 142, 147, 153, 156, 177,
     178, 184, 198, 201, 204, 209, 212, 216, 226, 228, 232, 240},  // 0.5
    {31,  47,  55,  59,  79,  103, 110, 115, 118, 143, 155, 157,
     179, 185, 205, 206, 217, 220, 230, 236, 241, 242, 244, 248},  // 0.77777
    {61,  62,  87,  93,  107, 109, 117, 121, 124, 151, 158, 171,
     174, 182, 186, 188, 199, 203, 211, 213, 214, 227, 233, 234},                     // 0.85417
    {63, 111, 119, 159, 187, 207, 221, 238, 243, 246, 249, 252},                      // 0.875
    {91, 94, 122, 167, 173, 181, 218, 229},                                           // 0.93751
    {95, 123, 125, 126, 175, 183, 189, 190, 215, 219, 222, 231, 235, 237, 245, 250},  // 0.95834
    {127, 191, 223, 239, 247, 251, 253, 254},                                         // 0.97917
    {255},                                                                            // 1
}};
// The real length of each row above. The padding value 0 is itself a cell code, so a loop over the
// full width would give the empty cell the weight of a padded row. The lengths of each table add
// up to 256, one per code, and have to change together with the rows.
const size_t kSurfaceClassSizes[] = {2,  16, 20, 8,  2,  20, 8, 8, 8, 8, 2, 2, 2,
                                     16, 16, 16, 24, 24, 24, 2, 2, 2, 8, 8, 8};
const size_t kVolumeClassSizes[] = {1, 8, 16, 8, 2, 12, 24, 6, 24, 24, 38, 24, 24, 12, 8, 16, 8, 1};
// The fractions exactly as tabled (0.06249, not 0.0625).
const double kVolumeFractions[] = {0,       0.02083, 0.04166, 0.06249, 0.08332, 0.125,
                                   0.14583, 0.25,    0.33333, 0.35416, 0.5,     0.77777,
                                   0.85417, 0.875,   0.93751, 0.95834, 0.97917, 1};

// The record of label, or null.
template <class L, class V>
const ComponentInfo<L, V>* Find(const LabeledImage3d<L, V>& image, L label) {
  const auto it = image.components.find(label);
  return it == image.components.end() ? nullptr : &it->second;
}

// For callers that treat an unknown label as an error: Surface and Roundness go through here,
// while MC_Estimate and RoundnessFactor use Find and answer 0 and -1.
template <class L, class V>
const ComponentInfo<L, V>& FindOrThrow(const LabeledImage3d<L, V>& image, L label) {
  const ComponentInfo<L, V>* c = Find(image, label);
  if (!c) throw InternalException("LabeledImage3d: No such label.");
  return *c;
}

// The resolution with an undefined one read as 10 voxels per micron.
Vector3d<float> ResolutionOf(const Resolution& r) {
  return r.IsDefined() ? r.GetRes() : Vector3d<float>(10, 10, 10);
}

// Whether the voxel at signed position (x, y, z) lies in the image and carries label.
template <class L>
bool Carries(const Image3d<L>& img, long long x, long long y, long long z, L label) {
  const Vector3d<size_t>& s = img.GetSize();
  // Positions are signed because cells reach one step before the image, to x - 1 = -1. GetVoxel
  // runs after all six bounds have passed; a position outside counts as not carrying the label,
  // even if label is 0.
  return x >= 0 && y >= 0 && z >= 0 && static_cast<size_t>(x) < s.x &&
         static_cast<size_t>(y) < s.y && static_cast<size_t>(z) < s.z &&
         img.GetVoxel(static_cast<size_t>(x), static_cast<size_t>(y), static_cast<size_t>(z)) ==
             label;
}

}  // namespace

// The weight is the length of the contour inside a cell whose corners are pixel centres. a and b
// are half a pixel in microns, so one cut corner is c2 long, a straight run 2a or 2b. At 10 pixels
// per micron a = b = 0.05 and c2 = 0.0707; a lone pixel, met by four cells with codes 1, 2, 4 and
// 8, gets 0.283 µm.
void InitPerimeterWeights2D(const Vector3d<float>& res, double* t) {
  const double a = 1.0f / (2.0f * res.x), b = 1.0f / (2.0f * res.y);
  const double c2 = std::sqrt(a * a + b * b);
  const double w[16] = {0,  c2,    c2,     2 * a, c2,    2 * c2, 2 * b, c2,
                        c2, 2 * b, 2 * c2, c2,    2 * a, c2,     c2,    0};
  std::copy(w, w + 16, t);
}

void InitAreaWeights2D(const Vector3d<float>& res, double* t) {
  // The number of pixels per µm², so dividing by it turns a fraction of a pixel into µm². A lone
  // pixel gets 4 · 0.125 = 0.5 pixel, as the contour cuts it to a diamond; two side by side get 4
  // · 0.125 + 2 · 0.5 = 1.5.
  const double pixel = static_cast<float>(res.x * res.y);
  const double f[16] = {0,     0.125, 0.125, 0.5,   0.125, 0.25,  0.5,   0.875,
                        0.125, 0.5,   0.25,  0.875, 0.5,   0.875, 0.875, 1};
  for (int k = 0; k < 16; ++k) t[k] = f[k] / pixel;
}

void InitSurfaceWeights3D(const Vector3d<float>& res, double* t) {
  const double a = 1.0f / (2.0f * res.x), b = 1.0f / (2.0f * res.y), c = 1.0f / (2.0f * res.z);
  const double ab = a * b, ac = a * c, bc = b * c;
  // The triangle that cuts off one corner of the cell through the midpoints of three edges. At one
  // voxel per micron a = b = c = 0.5 and T = 0.2165, so a lone voxel, met by eight such cells,
  // gets 1.732 µm².
  const double T = 0.5 * std::sqrt(ab * ab + bc * bc + ac * ac);
  // Slanted rectangles beside two voxels adjacent along that axis: ex is a full voxel long (2a)
  // and as wide as the half-voxel diagonal in y and z. Code 3, the voxels at x - 1 and x, takes
  // ex.
  const double ex = 2 * a * std::sqrt(b * b + c * c), ey = 2 * b * std::sqrt(a * a + c * c),
               ez = 2 * c * std::sqrt(a * a + b * b);
  // Entry k belongs to row k of kSurfaceClasses, so both lists have to keep the same order. 4ab,
  // 4ac and 4bc are whole voxel faces, as for code 15, where one slice is full and the other
  // empty.
  const double weight[25] = {
      0,
      T,
      2 * T,
      3 * T,
      4 * T,
      6 * T,
      7 * T,
      ex,
      ey,
      ez,
      2 * ex,
      2 * ey,
      2 * ez,
      T + ex,
      T + ey,
      T + ez,
      3 * T + 2 * ab,
      3 * T + 2 * ac,
      3 * T + 2 * bc,
      4 * ab,
      4 * ac,
      4 * bc,
      4 * T + (ex + ey) / 2,
      4 * T + (ex + ez) / 2,
      4 * T + (ey + ez) / 2,
  };
  // The rows cover every code, so all 256 entries of t are written; MC_Estimate hands in an
  // uninitialised table and relies on that.
  for (size_t k = 0; k < kSurfaceClasses.size(); ++k)
    for (size_t j = 0; j < kSurfaceClassSizes[k]; ++j) t[kSurfaceClasses[k][j]] = weight[k];
}

void InitVolumeWeights3D(const Vector3d<float>& res, double* t) {
  // The number of voxels per µm³, hence the division. A lone voxel meets eight cells of 0.02083
  // and counts as 0.1666 voxel, the octahedron through its face centres, not as 1.
  const double voxel = static_cast<float>(res.x * res.y * res.z);
  for (size_t k = 0; k < kVolumeClasses.size(); ++k)
    for (size_t j = 0; j < kVolumeClassSizes[k]; ++j)
      t[kVolumeClasses[k][j]] = kVolumeFractions[k] / voxel;
}

size_t SurfaceWeightClasses() { return kSurfaceClasses.size(); }
size_t VolumeWeightClasses() { return kVolumeClasses.size(); }
std::vector<int> SurfaceWeightCodes(size_t k) {
  return std::vector<int>(kSurfaceClasses.at(k).begin(),
                          kSurfaceClasses[k].begin() + kSurfaceClassSizes[k]);
}
std::vector<int> VolumeWeightCodes(size_t k) {
  return std::vector<int>(kVolumeClasses.at(k).begin(),
                          kVolumeClasses[k].begin() + kVolumeClassSizes[k]);
}

template <class L, class V>
double MC_Estimate(const LabeledImage3d<L, V>& image, L label, McEstimateType type) {
  const ComponentInfo<L, V>* c = Find(image, label);
  if (!c) return 0;
  const Vector3d<size_t>& size = image.GetSize();
  const VOI<T_pair<size_t, size_t>> box = BoxInImage(c->voi, size);
  if (box.Size() == 0) return 0;
  const Vector3d<float> res = image.GetResolution().GetRes();
  double table[256];
  double sum = 0;
  const long long ox = static_cast<long long>(box.offset.x),
                  oy = static_cast<long long>(box.offset.y),
                  oz = static_cast<long long>(box.offset.z);
  const long long ex = ox + static_cast<long long>(box.size.x),
                  ey = oy + static_cast<long long>(box.size.y),
                  ez = oz + static_cast<long long>(box.size.z);
  if (size.x > 1 && size.y > 1 && size.z > 1) {
    if (type == MC_SURFACE)
      InitSurfaceWeights3D(res, table);
    else
      InitVolumeWeights3D(res, table);
    // The loops include ex, ey and ez: a cell covers x - 1 and x, so a box n wide meets n + 1
    // cells in that direction, and stopping one short would leave the contour open at the far
    // side. Carries is false outside the image, which closes a component that touches the border.
    for (long long z = oz; z <= ez; ++z)
      for (long long y = oy; y <= ey; ++y)
        for (long long x = ox; x <= ex; ++x) {
          int code = 0;
          // s = 0 fills the low four bits from slice z, s = 1 the high four from slice z - 1. A
          // lone voxel is seen as 2, 1, 4 and 8 with z at its own slice and as 32, 16, 64 and 128
          // with z one higher.
          for (int s = 0; s < 2; ++s) {
            const long long zz = z - s;
            code |= (Carries(image, x - 1, y, zz, label) ? 1 : 0) << (4 * s);
            code |= (Carries(image, x, y, zz, label) ? 2 : 0) << (4 * s);
            code |= (Carries(image, x, y - 1, zz, label) ? 4 : 0) << (4 * s);
            code |= (Carries(image, x - 1, y - 1, zz, label) ? 8 : 0) << (4 * s);
          }
          sum += table[code];
        }
  } else if (size.x > 1 && size.y > 1) {
    if (type == MC_SURFACE)
      InitPerimeterWeights2D(res, table);
    else
      InitAreaWeights2D(res, table);
    for (long long y = oy; y <= ey; ++y)
      for (long long x = ox; x <= ex; ++x) {
        const int code = (Carries(image, x - 1, y, 0, label) ? 1 : 0) |
                         (Carries(image, x, y, 0, label) ? 2 : 0) |
                         (Carries(image, x, y - 1, 0, label) ? 4 : 0) |
                         (Carries(image, x - 1, y - 1, 0, label) ? 8 : 0);
        sum += table[code];
      }
  }
  return sum;
}

template <class L, class V>
double Surface(const LabeledImage3d<L, V>& image, L label, size_t& count) {
  const ComponentInfo<L, V>& c = FindOrThrow(image, label);
  const VOI<T_pair<size_t, size_t>> box = BoxInImage(c.voi, image.GetSize());
  const bool is3d = image.GetSizeZ() >= 2;
  const Vector3d<float> r = ResolutionOf(image.GetResolution());
  // Voxel edge lengths in microns. With dz = 1 in a one-slice image, axz and ayz become the plain
  // lengths dx and dy, so the same formula can add up a perimeter.
  const double dx = 1.0 / static_cast<double>(r.x), dy = 1.0 / static_cast<double>(r.y),
               dz = is3d ? 1.0 / static_cast<double>(r.z) : 1.0;
  const double axy = dx * dy, axz = dx * dz, ayz = dy * dz;
  const double diag_z = dz * std::sqrt(dx * dx + dy * dy),
               diag_y = dy * std::sqrt(dx * dx + dz * dz),
               diag_x = dx * std::sqrt(dy * dy + dz * dz);
  size_t nz = 0, ny = 0, nx = 0, nxy = 0, nxz = 0, nyz = 0, nc = 0, n = 0;
  if (box.Size() != 0) {
    LabelWindowCursor<L> cursor(image, 0, 0, 0);
    for (size_t z = box.offset.z; z < box.offset.z + box.size.z; ++z)
      for (size_t y = box.offset.y; y < box.offset.y + box.size.y; ++y)
        for (size_t x = box.offset.x; x < box.offset.x + box.size.x; ++x) {
          if (!(image.GetVoxel(x, y, z) == label)) continue;
          ++n;
          cursor.MoveTo(x, y, z);
          nz += cursor.CountFacesZ();
          ny += cursor.CountFacesY();
          nx += cursor.CountFacesX();
          nxy += cursor.CountConcaveEdgesXY();
          nxz += cursor.CountConcaveEdgesXZ();
          nyz += cursor.CountConcaveEdgesYZ();
          nc += cursor.CountConcaveCorners();
        }
  }
  count = n;
  auto d = [](size_t v) { return static_cast<double>(v); };
  // A concave edge trades its two faces for the diagonal, for unit voxels 1.414 - 2 = -0.586.
  // Where three such edges, one per axis, meet in a corner, they take 1.757 off the three faces,
  // which is too much; the corner term gives back 3 - 4.243 / 2 = 0.879 and leaves 2.121, half the
  // sum of the three diagonals.
  return d(nz) * axy + d(ny) * axz + d(nx) * ayz + d(nxy) * (diag_z - axz - ayz) +
         d(nxz) * (diag_y - axy - ayz) + d(nyz) * (diag_x - axy - axz) +
         d(nc) * ((axy + axz + ayz) - (diag_x + diag_y + diag_z) / 2);
}

template <class L, class V>
double Roundness(const LabeledImage3d<L, V>& image, L label) {
  FindOrThrow(image, label);
  size_t n = 0;
  const double s = Surface(image, label, n);
  const Vector3d<float> r = ResolutionOf(image.GetResolution());
  if (image.GetSizeZ() < 2) {
    const double area = static_cast<float>(n) / (r.x * r.y);
    // 1 for a true circle; a square of side d and perimeter 4d gives 4π / 16 = 0.785. If no voxel
    // in the box carries the label, this is 0 / 0, NaN.
    return area * 4 * kPi / (s * s);
  }
  const double volume = static_cast<float>(n) / ((r.x * r.y) * r.z);
  // Likewise 1 for a true ball and 36π / 216 = 0.524 for a cube with plain faces; the units
  // cancel, so size has no influence.
  return volume * volume * 36 * kPi / (s * s * s);
}

template <class L, class V>
double RoundnessFactor(const LabeledImage3d<L, V>& image, L label, const Vector3d<float>& centre,
                       double volume) {
  const ComponentInfo<L, V>* c = Find(image, label);
  if (!c) return -1;
  // A single voxel may lie exactly at centre, where the mean distance is 0 and the final division
  // has no finite result.
  if (c->volume == 1) return 1;
  if (volume == -1) volume = MC_Estimate(image, label, MC_VOLUME);
  const Vector3d<float> r = image.GetResolution().GetRes();
  const VOI<T_pair<size_t, size_t>> box = BoxInImage(c->voi, image.GetSize());
  double sum = 0;
  for (size_t z = box.offset.z; z < box.offset.z + box.size.z; ++z)
    for (size_t y = box.offset.y; y < box.offset.y + box.size.y; ++y)
      for (size_t x = box.offset.x; x < box.offset.x + box.size.x; ++x) {
        if (!(image.GetVoxel(x, y, z) == label)) continue;
        const float px = static_cast<float>(x) / r.x - centre.x,
                    py = static_cast<float>(y) / r.y - centre.y,
                    pz = static_cast<float>(z) / r.z - centre.z;
        sum += std::sqrt(px * px + py * py + pz * pz);
      }
  // Divides by the recorded volume, not by the number of voxels added up, so the record has to
  // match the labels in the image.
  const double mean = sum / static_cast<double>(c->volume);
  // Solves V = 4/3·π·r³ for r. The mean distance from the centre of a solid ball is 0.75·r, so a
  // ball gives 1: volume 4.18879 has radius 1 and mean 0.75. Voxels spread farther out raise the
  // mean and lower the result.
  const double radius = std::pow(0.75 * volume / kPi, 1.0 / 3.0);
  return 0.75 * radius / mean;
}

// The templates are defined in this file, so a label and value type used elsewhere needs its own
// line here to link.
#define ORMO_INST_MC_(L, V) \
  template double MC_Estimate(const LabeledImage3d<L, V>&, L, McEstimateType);
ORMO_INST_MC_(unsigned short, unsigned short)
ORMO_INST_MC_(unsigned short, bool)
ORMO_INST_MC_(size_t, bool)
#undef ORMO_INST_MC_
#define ORMO_INST_SURFACE_(L, V) template double Surface(const LabeledImage3d<L, V>&, L, size_t&);
ORMO_INST_SURFACE_(unsigned short, bool)
ORMO_INST_SURFACE_(size_t, unsigned char)
ORMO_INST_SURFACE_(size_t, bool)
ORMO_INST_SURFACE_(bool, bool)
#undef ORMO_INST_SURFACE_
template double Roundness(const LabeledImage3d<size_t, unsigned char>&, size_t);
template double RoundnessFactor(const LabeledImage3d<unsigned short, bool>&, unsigned short,
                                const Vector3d<float>&, double);

}  // namespace ormo
