#pragma once
// Shape descriptors of one object: the voxels of an image equal to one label. Every descriptor is
// computed on its first request and remembered until SetImage, SetLabel or EraseValues; an
// answer from memory writes "<operation> ... using earlier calculated value(s)" and a line end to
// standard output. An object is 2D when its image has one slice (or none). Changes to the image
// behind the object's back are not noticed. Scans run over the object's bounding box, found once
// per image and label: for a labelled image (a LabeledImage3d given as the image) inside its
// record of the label, where that record's box holds as many voxels of the label as the record
// counts, and otherwise by one scan of the whole image. So the objects of a labelled image cost
// their boxes, those of a plain image one image scan each; voxels of the label outside a record
// that passes the count are not seen. Instances: T = unsigned short, size_t and bool.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "base/neighbourhood.h"
#include "image3d.h"
#include "vector3d.h"

namespace ormo {

// Principal axes of an object, largest eigenvalue first; each axis is a unit vector with the sign
// the eigen-solver gives.
struct PrincipalAxes {
  Vector3d<float> axis1{0.f}, axis2{0.f}, axis3{0.f};
  float eigenvalue1 = 0, eigenvalue2 = 0, eigenvalue3 = 0;
};

struct NetBoundaryNode;
// The boundary graph: boundary voxels ordered by x, then y, then z, each with its links.
using NetBoundaryMap = std::map<Vector3d<size_t>, NetBoundaryNode>;

// A node of the boundary graph: pointers to the map elements of its 18-neighbours that are
// boundary voxels too. Links point into the map they were made in; a copied map keeps pointing
// into the original. value is carried along and never used by the library.
struct NetBoundaryNode {
  // Copies copy the link pointers, not what they point to.
  NetBoundaryNode();
  NetBoundaryNode(const NetBoundaryNode& other);
  ~NetBoundaryNode();
  NetBoundaryNode& operator=(const NetBoundaryNode& other);

  std::vector<std::pair<const Vector3d<size_t>, NetBoundaryNode>*> links;
  float value = 0;
};

// Area in square microns that a boundary voxel contributes to a surface, by the configuration k
// of its face neighbours in the object: bits 0 to 5 for (x-1), (y-1), (z-1), (x+1), (y+1), (z+1).
// From the voxel size 1/resolution; k = 0 is the whole voxel box, k = 63 is 0.
std::array<float, 64> SurfaceFaceWeights(const Resolution& resolution);

template <class T>
class Shape {
 public:
  // An object with no image: SetImage, then SetLabel, before any measure (a measure without an
  // image throws InternalException "Shape: No image given.").
  Shape();
  // Writes "Shape constructor: Isometric image. " or "Shape constructor: NOT isometric image. "
  // (no line end) to standard output: x, y and, for a 3D image, z resolution compared exactly.
  // Throws InternalException "Shape: No image given." for a null image.
  Shape(const Image3d<T>* image, T label);
  Shape(const Shape&) = default;
  Shape& operator=(const Shape&) = default;
  ~Shape() = default;

  // Both forget every remembered value. SetImage refuses a null image like the constructor.
  void SetImage(const Image3d<T>* image);
  void SetLabel(T label);
  void EraseValues();

  // Number of voxels of the object; an image with no voxels gives 0 and remembers nothing.
  size_t Volume();
  // Cubic microns in 3D; in 2D writes "VolumeUm: calling 2D version (area)" and returns AreaUm.
  float VolumeUm();
  // 2D only (InternalException for a 3D object): pixels, and square microns.
  size_t Area();
  float AreaUm();
  // Centre of mass in voxels, each coordinate truncated; z = 0 in 2D; (0, 0, 0) for an object
  // with no voxels. Rests on the 32-bit moments, so it is exact while each coordinate sum stays
  // below 2^32.
  Vector3d<size_t> Centroid();

  // Raw moment: sum of x^p y^q z^r over the object, modulo 2^32. Remembered for p, q, r <= 9.
  std::uint32_t StatMoment(unsigned short p, unsigned short q, unsigned short r);
  // The raw moment scaled to microns: m * (1/res.x)^p * (1/res.y)^q * (1/res.z)^r in float.
  float StatMomentUm(unsigned short p, unsigned short q, unsigned short r);
  // Central moment about Centroid(), in 32-bit two's-complement wrap-around arithmetic.
  std::int32_t CStatMoment(unsigned short p, unsigned short q, unsigned short r);
  float CStatMomentUm(unsigned short p, unsigned short q, unsigned short r);

  // Eigenvectors of the second-order central moments (in voxels for an isometric image, in
  // microns otherwise), largest eigenvalue first. Writes which moments it uses. Throws
  // InternalException "Shape::GetPrincipalAxes: unable to compute eigenvectors, LAPACK function
  // returned error" when the solver fails; nothing is remembered then.
  PrincipalAxes GetPrincipalAxes();
  // Ratios of eigenvalues (not of their roots); IEEE results for zero divisors.
  void Elongation2d(float& elongation);
  void Elongation3d(float& elongation12, float& elongation23);
  void Elongation(float& elongation12, float& elongation23);

  // Object size over the size of the box its principal axes span around the centroid (in voxels
  // with one voxel added per axis for an isometric image, in microns otherwise). Writes the
  // extents found.
  float Rectangularity();
  // Fraction hits / (hits + 2 misses) of object voxels that land on object voxels when mirrored
  // across the plane through center perpendicular to axis (mode 'P') or turned by half a turn
  // about the line through center along axis (any other mode); positions outside the image, or
  // beyond the int range, are misses. Writes the transform it builds. Throws InternalException
  // "Shape::Symmetry: The axis must be a non-zero finite direction." otherwise.
  float Symmetry(Vector3d<float> axis, Vector3d<size_t> center, char mode);
  // Mirror symmetry across the planes perpendicular to the principal axes through the centroid;
  // the third value is 1 for a 2D object.
  void PrincipalSymmetry(float& symmetry1, float& symmetry2, float& symmetry3);

  // Boundary. Writes "GetBoundary: calling 2D version" or "... 3D version" and hands over. 2D:
  // the outer contour traced clockwise (y down) from the first object pixel in memory order, the
  // start not repeated, a pixel passed twice listed twice; nb2D_4 traces through the 8 neighbours
  // (remembered), nb2D_8 through the 4 face neighbours (not remembered), any other neighbourhood
  // throws InternalException. 3D: the object voxels on the image border or with a neighbour
  // under nb outside the object; nb3D_6 (remembered) lists them sorted by x, then y, then z,
  // ignoring axes of extent 1, any other nb in memory order with neighbours outside the image
  // counting as background. A trace that could not end throws InternalException
  // "Shape::GetBoundary2d: The contour trace does not return to its start." (no input is known
  // to do this).
  std::vector<Vector3d<size_t>> GetBoundary(const Neighbourhood& nb);
  // nb3D_6 in 3D, nb2D_4 in 2D.
  std::vector<Vector3d<size_t>> GetBoundary();
  // The GetBoundary() voxels as a graph whose edges join 18-neighbours.
  NetBoundaryMap NetBoundary3d();

  // 2D: contour length in entries (Perimeter) and in microns through the voxel centres plus one
  // voxel outline (PerimeterUm). Both refuse 3D objects with InternalException.
  size_t Perimeter(const Neighbourhood& nb);
  float PerimeterUm();
  // 3D: number of boundary voxels; 2D: the perimeter in entries.
  size_t Surface(const Neighbourhood& nb);
  size_t Surface();
  // 3D: surface area in square microns from SurfaceFaceWeights, writing the configuration counts;
  // 2D: PerimeterUm. Writes which it calls.
  float SurfaceUm();

  // Smallest, largest and mean distance in microns of the GetBoundary() voxels from Centroid().
  void Radius(float& minimum, float& maximum, float& mean);
  // 36 pi V^2 / S^3 in 3D, 4 pi A / P^2 in 2D (pi = 3.14159), limited to 1.
  float Roundness();

  // 2D: k-cosine of the contour at every point, chords to the points distance steps behind and
  // ahead (distance limited to a quarter of the contour, at least 1; the limit is reported);
  // remembered for the last distance. In microns for a non-isometric image.
  std::vector<float> Curvature2d(size_t distance);
  // 2D: signed curvature (1/pixels) of the contour smoothed by a uniform cubic B-spline; needs at
  // least 5 contour points. 10 where the tangent vanishes, 8.5 for values above 10.
  std::vector<float> BSCurvature2d();
  // 2D: mean squared BSCurvature2d, remembered.
  double BendingEnergy2d();
  // Need an FFT back end this build does not have: each writes its message to standard error and
  // throws InternalException with it.
  float LPEnergy2d(size_t count);
  void NFDs2d(float& first, float& second);

 private:
  void SwitchAllIsIndicatorsOff();
  void DeriveProperties();
  const Image3d<T>& Img() const;
  // The object's bounding box [boxLo, boxHi) and voxel count: inside the labelled image's record
  // for the label, or by one scan of the whole image.
  void FindBox();
  // The box and count of the object's voxels in [from, to).
  void ScanBox(const Vector3d<size_t>& from, const Vector3d<size_t>& to);
  // Sum over the object of (x - cx)^p (y - cy)^q (z - cz)^r modulo 2^32.
  std::uint32_t MomentSum(std::uint32_t cx, std::uint32_t cy, std::uint32_t cz, unsigned short p,
                          unsigned short q, unsigned short r);
  float Rectangularity2d();
  float Rectangularity3d();
  std::vector<Vector3d<size_t>> GetBoundary2d(const Neighbourhood& nb);
  std::vector<Vector3d<size_t>> GetBoundary3d(const Neighbourhood& nb);
  float SurfaceUm3d();

  const Image3d<T>* image = nullptr;
  T label = T();
  bool is3D = false;
  bool isIsometric = false;
  size_t volume = 0;
  float perimeterSurfaceUm = 0;
  Vector3d<size_t> centroid{size_t(0)};
  std::vector<Vector3d<size_t>> boundary;
  size_t curvatureDistance = 0;
  std::vector<float> curvature;
  std::map<int, std::uint32_t> statMoments;
  std::map<int, std::int32_t> cStatMoments;
  PrincipalAxes principalAxes;
  float rectangularity = 0;
  float principalSymmetry1 = 0, principalSymmetry2 = 0, principalSymmetry3 = 0;
  double bendingEnergy = 0;
  bool isVolume = false;
  bool isPerimeterSurfaceUm = false;
  bool isCentroid = false;
  bool isBoundary = false;
  bool isPrincipalAxes = false;
  bool isRectangularity = false;
  bool isPrincipalSymmetry = false;
  bool isBendingEnergy2d = false;
  // Bounding box of the object, found with the first scan.
  bool isBox = false;
  Vector3d<size_t> boxLo{size_t(0)}, boxHi{size_t(0)}, boxImageSize{size_t(0)};
  size_t boxCount = 0;
};

#define ORMO_SHAPE_TYPES(M) M(unsigned short) M(size_t) M(bool)
#define ORMO_EXTERN_SHAPE_(T) extern template class Shape<T>;
ORMO_SHAPE_TYPES(ORMO_EXTERN_SHAPE_)
#undef ORMO_EXTERN_SHAPE_

}  // namespace ormo
