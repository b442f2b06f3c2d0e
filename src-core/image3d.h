#pragma once
// Image3d<T>: the voxel container. Voxel (x, y, z) is element x + sizeX * (y + sizeY * z) of one
// contiguous storage; the offset is in microns, the resolution in voxels per micron. The storage
// may hold more elements than the voxel count (MakeRoom never shrinks it); voxel loops run over
// GetImageSize() elements from begin() to end(). Voxel access is unchecked.
#include <complex>
#include <cstddef>
#include <map>
#include <string>
#include <type_traits>
#include <valarray>

#include "exceptions.h"
#include "io/file_formats.h"
#include "rgb.h"
#include "vector3d.h"
#include "voi.h"
#include "voxel_type.h"
#include "voxel_type_lists.h"

namespace ormo {

class ImageReader;
class ImageWriter;

// File voxel-type code of a voxel type; IMG_NOTYPE for int and size_t, which have none.
template <class T> struct VoxelTypeCode { static constexpr ImgVoxelType value = IMG_NOTYPE; };
template <> struct VoxelTypeCode<bool> { static constexpr ImgVoxelType value = IMG_BINARY; };
template <> struct VoxelTypeCode<unsigned char> { static constexpr ImgVoxelType value = IMG_GRAY8; };
template <> struct VoxelTypeCode<unsigned short> { static constexpr ImgVoxelType value = IMG_GRAY16; };
template <> struct VoxelTypeCode<RGB_generic<unsigned char>> { static constexpr ImgVoxelType value = IMG_RGB; };
template <> struct VoxelTypeCode<RGB_generic<unsigned short>> { static constexpr ImgVoxelType value = IMG_RGB16; };
template <> struct VoxelTypeCode<float> { static constexpr ImgVoxelType value = IMG_FLOAT; };
template <> struct VoxelTypeCode<double> { static constexpr ImgVoxelType value = IMG_DOUBLE; };
template <> struct VoxelTypeCode<std::complex<float>> { static constexpr ImgVoxelType value = IMG_COMPLEX_FLOAT; };
template <> struct VoxelTypeCode<std::complex<double>> { static constexpr ImgVoxelType value = IMG_COMPLEX_DOUBLE; };
template <> struct VoxelTypeCode<Vector3d<float>> { static constexpr ImgVoxelType value = IMG_VECTOR3D_FLOAT; };
template <> struct VoxelTypeCode<Vector3d<double>> { static constexpr ImgVoxelType value = IMG_VECTOR3D_DOUBLE; };

// Readable name of a voxel type for messages ("unsigned char", "RGB_generic<unsigned short>").
template <class T> const char* VoxelTypeName();
template <> inline const char* VoxelTypeName<unsigned char>() { return "unsigned char"; }
template <> inline const char* VoxelTypeName<unsigned short>() { return "unsigned short"; }
template <> inline const char* VoxelTypeName<int>() { return "int"; }
template <> inline const char* VoxelTypeName<float>() { return "float"; }
template <> inline const char* VoxelTypeName<double>() { return "double"; }
template <> inline const char* VoxelTypeName<RGB_generic<unsigned char>>() { return "RGB_generic<unsigned char>"; }
template <> inline const char* VoxelTypeName<RGB_generic<unsigned short>>() { return "RGB_generic<unsigned short>"; }
template <> inline const char* VoxelTypeName<Vector3d<float>>() { return "Vector3d<float>"; }
template <> inline const char* VoxelTypeName<Vector3d<double>>() { return "Vector3d<double>"; }
template <> inline const char* VoxelTypeName<std::complex<float>>() { return "complex<float>"; }
template <> inline const char* VoxelTypeName<std::complex<double>>() { return "complex<double>"; }
template <> inline const char* VoxelTypeName<size_t>() { return "unsigned long"; }
template <> inline const char* VoxelTypeName<bool>() { return "bool"; }


template <class T>
class Image3d {
 public:
  using value_type = T;
  using Description = std::map<std::string, std::string>;

  // ---- construction, assignment, storage --------------------------------------------------
  explicit Image3d(const Vector3d<float>* offset = nullptr, const Resolution* resolution = nullptr);
  // With a voxel VOI, the part of src it selects; the VOI must lie inside src.
  Image3d(const Image3d& src, const VOI<T_pair<int, size_t>>* voi = nullptr);
  // The part of src that voi (in microns) covers, cut to src's extent, on src's voxel grid.
  // When no whole voxel remains on some axis (also for NaN or out-of-range values) it writes
  // "Warning: No voxel in intersection" to stderr and stays empty, undefined resolution.
  Image3d(const Image3d& src, const VOI<T_pair<float, float>>& voi);
  virtual ~Image3d();

  // Copies offset, size, resolution and the whole storage; keeps this image's description.
  Image3d& operator=(const Image3d& src);

  // Sets the size; grows the storage (zero-filled) only when it is too short, never shrinks or
  // clears it. Throws "Image3d::MakeRoom: Size overflow." when the voxel count does not fit.
  void MakeRoom(size_t x, size_t y, size_t z);
  void MakeRoom(const Vector3d<size_t>& s) { MakeRoom(s.x, s.y, s.z); }
  // Zeroes the voxels (not the spare storage behind them).
  void Clear();
  // Size (0, 0, 0) and no storage; offset, resolution and description remain.
  void DisposeData();
  bool IsEmpty() const { return GetImageSize() == 0; }

  // Gives this image the resolution, offset, description and size of src (any voxel type).
  // The voxels are not reset: the caller writes every voxel afterwards.
  template <class U>
  void CopyImageProperties(const Image3d<U>& src) {
    SetResolution(src.GetResolution());
    SetOffset(src.GetOffset());
    SetDescription(src.GetDescription());
    MakeRoom(src.GetSize());
  }

  // ---- geometry ----------------------------------------------------------------------------
  size_t GetSizeX() const { return size_.x; }
  size_t GetSizeY() const { return size_.y; }
  size_t GetSizeZ() const { return size_.z; }
  size_t GetWidth() const { return size_.x; }
  size_t GetHeight() const { return size_.y; }
  size_t GetNumSlices() const { return size_.z; }
  const Vector3d<size_t>& GetSize() const { return size_; }
  size_t GetSliceSize() const { return size_.x * size_.y; }
  size_t GetImageSize() const { return size_.x * size_.y * size_.z; }

  size_t GetIndex(size_t x, size_t y, size_t z) const { return (z * size_.y + y) * size_.x + x; }
  size_t GetIndex(Vector3d<size_t> p) const { return GetIndex(p.x, p.y, p.z); }
  size_t GetX(size_t i) const { return i % size_.x; }
  size_t GetY(size_t i) const { return (i / size_.x) % size_.y; }
  size_t GetZ(size_t i) const { return (i / size_.x) / size_.y; }
  Vector3d<size_t> GetPos(size_t i) const { return Vector3d<size_t>(GetX(i), GetY(i), GetZ(i)); }

  // Whether a signed position lies inside the image.
  bool Include(int x, int y, int z) const {
    if (x < 0 || y < 0 || z < 0) return false;
    const long long nx = static_cast<int>(size_.x), ny = static_cast<int>(size_.y),
                    nz = static_cast<int>(size_.z);
    return x <= nx - 1 && y <= ny - 1 && z <= nz - 1;
  }
  bool Include(const Vector3d<int>& p) const { return Include(p.x, p.y, p.z); }

  // ---- voxel access (unchecked) ------------------------------------------------------------
  T GetVoxel(size_t i) const { return begin()[i]; }
  T GetVoxel(size_t x, size_t y, size_t z) const { return begin()[GetIndex(x, y, z)]; }
  T GetVoxel(const Vector3d<size_t>& p) const { return begin()[GetIndex(p.x, p.y, p.z)]; }
  void SetVoxel(size_t i, T value) { begin()[i] = value; }
  void SetVoxel(size_t x, size_t y, size_t z, T value) { begin()[GetIndex(x, y, z)] = value; }
  void SetVoxel(const Vector3d<size_t>& p, T value) { begin()[GetIndex(p.x, p.y, p.z)] = value; }

  T* GetVoxelAddr(size_t i) { return begin() + i; }
  const T* GetVoxelAddr(size_t i) const { return begin() + i; }
  T* GetVoxelAddr(size_t x, size_t y, size_t z) { return begin() + GetIndex(x, y, z); }
  const T* GetVoxelAddr(size_t x, size_t y, size_t z) const { return begin() + GetIndex(x, y, z); }
  T* GetFirstVoxelAddr() { return begin(); }
  const T* GetFirstVoxelAddr() const { return begin(); }
  T* begin() { return std::begin(data_); }
  const T* begin() const { return std::begin(data_); }
  T* end() { return begin() + GetImageSize(); }
  const T* end() const { return begin() + GetImageSize(); }
  std::valarray<T>& GetVoxelData() { return data_; }
  const std::valarray<T>& GetVoxelData() const { return data_; }

  // ---- metadata ------------------------------------------------------------------------------
  const Vector3d<float>& GetOffset() const { return offset_; }
  void SetOffset(const Vector3d<float>& offset) { offset_ = offset; }
  const Resolution& GetResolution() const { return resolution_; }
  void SetResolution(const Resolution& resolution) { resolution_ = resolution; }
  const Description& GetDescription() const { return description_; }
  void SetDescription(const Description& description) {
    if (&description != &description_) description_ = description;
  }

  // ---- sub-volumes, slices, padding -------------------------------------------------------
  // Makes this image the copy of the region voi of src (in voxels of src). Without
  // outside_allowed the VOI must lie inside src; with it, voxels beyond src get fill.
  void CopyFromVOI(const Image3d& src, const VOI<T_pair<int, size_t>>& voi, bool outside_allowed,
                   T fill);
  // The image's box in microns: offset and size / resolution.
  VOI<T_pair<float, float>> GetVOI() const;

  // Sets the z size; kept slices keep their voxels. Slices added within the storage hold what
  // the storage holds there, slices added beyond it hold T(). n = 0 releases the storage.
  void ChangeNumberOfSlices(size_t n);

  // Copy the plane at position pos along x, y or z into slice (sized to it, given the volume's
  // resolution and offset with the cut axis moved to third place; slice's description is kept),
  // or write slice back into that plane. The slice's x and y are the two remaining axes in
  // their order. A slice that is this volume itself is served through a temporary.
  void GetSliceX(Image3d& slice, size_t pos) const;
  void GetSliceY(Image3d& slice, size_t pos) const;
  void GetSliceZ(Image3d& slice, size_t pos) const;
  void SetSliceX(const Image3d& slice, size_t pos);
  void SetSliceY(const Image3d& slice, size_t pos);
  void SetSliceZ(const Image3d& slice, size_t pos);

  // Grows the image by pad voxels of fillValue on both sides of each axis; the offset moves so
  // the old voxels stay where they were in microns. Throws "Image3d::MakeRoom: Size overflow."
  // when the padded size does not fit in size_t.
  void PadImage(Vector3d<size_t> pad, T fillValue);
  // Takes pad voxels from both sides of each axis; at least one voxel must remain on each.
  void RemovePadding(Vector3d<size_t> pad);

  // Rotates slices firstSlice .. endSlice - 1 so that slice newFirstSlice comes first.
  void CycleSlices(size_t firstSlice, size_t endSlice, size_t newFirstSlice);
  // Mirrors the voxels along each flagged axis; size and metadata stay.
  void Flip(bool flipX, bool flipY, bool flipZ);

  // ---- statistics, borders, fills ----------------------------------------------------------
  // Smallest and largest voxel. Colour images give the smallest and largest red, green and blue
  // separately ((max, max, max) and (0, 0, 0) when empty); complex images compare moduli (first
  // of equal moduli wins; (max, max) and (0, 0) when empty); every other type leaves min and max
  // as they were when the image has no voxels.
  void GetRange(T& min, T& max) const;
  // Smallest (largest) voxel; without voxels the type's floor (ceiling): the lowest integer,
  // the smallest positive normalised float or double, false; zero for colour and vector types.
  // Colours compare by "any component smaller (greater)". Complex images throw.
  T GetMinValue() const;
  T GetMaxValue() const;
  // The same with index set to the first voxel holding the result; without voxels index is 0
  // and the result is the type's ceiling (GetMinValue) or floor (GetMaxValue).
  T GetMinValue(size_t& index) const;
  T GetMaxValue(size_t& index) const;
  // The voxel at position k / 100 * voxel count (single precision, truncated, at most the last)
  // of the voxels in ascending order; NaN sorts last, colours lexicographically on r, g, b. k
  // must lie in [0, 100] and the image must have voxels. Complex images throw.
  T GetKPercentileValue(float k) const;

  // Whether a voxel is the first or the last along some axis longer than one voxel.
  bool OnBorder(size_t x, size_t y, size_t z) const {
    return (size_.x != 1 && (x == 0 || x == size_.x - 1)) ||
           (size_.y != 1 && (y == 0 || y == size_.y - 1)) ||
           (size_.z != 1 && (z == 0 || z == size_.z - 1));
  }
  bool OnBorder(size_t i) const { return OnBorder(GetX(i), GetY(i), GetZ(i)); }
  bool OnBorder(Vector3d<size_t> p) const { return OnBorder(p.x, p.y, p.z); }
  // Whether a voxel lies among the first or last w positions along some axis longer than w.
  bool OnWideBorder(size_t x, size_t y, size_t z, size_t w) const {
    auto near = [w](size_t c, size_t s) { return s > w && (c < w || (c >= s - w && c < s)); };
    return near(x, size_.x) || near(y, size_.y) || near(z, size_.z);
  }
  bool OnWideBorder(size_t i, size_t w) const { return OnWideBorder(GetX(i), GetY(i), GetZ(i), w); }
  // Writes v to the whole storage, spare elements behind the voxels included.
  void SetAllVoxels(T v);
  // Writes v to the voxels with x or y first or last, or z first or last when the image has more
  // than one slice (an axis of size 1 is all border, except z of a 2D image). Visits no other
  // voxel.
  void SetBorderVoxels(T v);

  // ---- voxel-type identity -----------------------------------------------------------------
  // The file code of T; int and size_t throw IOException, so such images cannot be saved.
  ImgVoxelType ConsistentVoxelType() const;
  // Whether a file's code denotes T.
  bool TestConsistency(ImgVoxelType code) const {
    return code != IMG_NOTYPE && code == VoxelTypeCode<T>::value;
  }

  // ---- file input and output ---------------------------------------------------------------
  // The image read from the named file by ReadImage.
  explicit Image3d(const char* name, const VOI<T_pair<int, size_t>>* voi = nullptr,
                   bool regex = false, int channel = -1, const Vector3d<float>* offset = nullptr,
                   const Resolution* resolution = nullptr);
  // Fills this image from a file whose voxel type is exactly T (no conversion). voi (voxels)
  // selects a part of the file; it must lie inside it and have no zero extent. offset and
  // resolution, when given, replace the file's; otherwise the offset is the file's plus the VOI's
  // offset in microns. The description is replaced by the file's. Progress lines go to standard
  // error. The refusals of the file, the VOI and the voxel type leave the image untouched.
  void ReadImage(const char* name, const VOI<T_pair<int, size_t>>* voi = nullptr,
                 bool regex = false, int channel = -1, const Vector3d<float>* offset = nullptr,
                 const Resolution* resolution = nullptr);
  // Writes the whole image in format fmt, or in the format of name's extension when fmt is 0;
  // voi is not used. The resolution is stored only when defined; the stored description has
  // "Software" and "URL" set, this image's own stays as it is. int and size_t images cannot be
  // saved. Progress lines go to standard error.
  void SaveImage(const char* name, FileFormat fmt = IMG_NO_FORMAT, bool compression = true,
                 const VOI<T_pair<int, size_t>>* voi = nullptr) const;

 private:
  Vector3d<float> offset_;
  Vector3d<size_t> size_;
  Resolution resolution_;
  std::valarray<T> data_;
  Description description_;
};

// The valarray selection of the voxels of voi (inside an image of size voxels) from that image's
// storage. Whole slices and whole rows merge into runs and unit dimensions drop, so the result
// has 1 to 3 dimensions (also for an empty VOI); with 3 the voxels come z fastest.
std::gslice VOItoGslice(const VOI<T_pair<size_t, size_t>>& voi, const Vector3d<size_t>& size);

// A vector field: an image of Vector3d<T> voxels (T = float, double) with nothing added.
template <class T>
class VectField3d : public Image3d<Vector3d<T>> {
  using Base = Image3d<Vector3d<T>>;

 public:
  explicit VectField3d(const Vector3d<float>* offset = nullptr,
                       const Resolution* resolution = nullptr)
      : Base(offset, resolution) {}
  VectField3d(const VectField3d& src, const VOI<T_pair<int, size_t>>* voi = nullptr)
      : Base(src, voi) {}
  VectField3d(const VectField3d& src, const VOI<T_pair<float, float>>& voi) : Base(src, voi) {}
  explicit VectField3d(const char* name, const VOI<T_pair<int, size_t>>* voi = nullptr,
                       bool regex = false, int channel = -1,
                       const Vector3d<float>* offset = nullptr,
                       const Resolution* resolution = nullptr)
      : Base(name, voi, regex, channel, offset, resolution) {}
  ~VectField3d() override = default;
  VectField3d& operator=(const VectField3d& src) {
    Base::operator=(src);
    return *this;
  }
};

#define ORMO_EXTERN_IMAGE3D_(T) extern template class Image3d<T>;
ORMO_ALL_VOXEL_TYPES(ORMO_EXTERN_IMAGE3D_)
#undef ORMO_EXTERN_IMAGE3D_
extern template class VectField3d<float>;
extern template class VectField3d<double>;

// ---- file input and output: the steps of ReadImage and SaveImage after the reader or writer is
// made, on a given codec --------------------------------------------------------------------------
namespace detail {
template <class T>
void ReadImageWith(Image3d<T>& image, ImageReader& reader, const VOI<T_pair<int, size_t>>* voi,
                   int channel, const Vector3d<float>* offset, const Resolution* resolution);
template <class T>
void SaveImageWith(const Image3d<T>& image, ImageWriter& writer, bool compression);

// GetMaxValue(index) of the n > 0 voxels v of a real scalar type on the 16-byte-lane copy of its
// search, whichever copy the processor would take: lets the tests reach it on AVX2 machines.
template <class T>
T MaxValueOnBaseline(const T* v, size_t n, size_t& index);
}  // namespace detail

}  // namespace ormo
