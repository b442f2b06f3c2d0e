#pragma once
// The header record of image files and the abstract bases of every file codec.
//
// Reading: a reader is made by CreateReader; ChooseChannel may come before and after
// LoadImageInfo, which fills the header (whole-file size, voxel type, offset, resolution when
// the file stores one, description); then one LoadImageData for the image's voxel type fills a
// buffer of x*y*z voxels, x fastest (the VOI's size when the reader was given one).
// Writing: a writer is made by CreateWriter; the setters run (SaveImage calls SetDim,
// SetVoxelType, SetResolution when defined, SetCompression, SetOffset, SetDescription), then
// SaveImageInfo and one SaveImageData with the whole image. Both are released by their destroy
// function. Data operations of voxel types a codec does not take do nothing.
#include <complex>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "rgb.h"
#include "vector3d.h"
#include "voi.h"
#include "voxel_type.h"

namespace ormo {

// What a file says about its image. The resolution vector is owned by the reader or writer that
// holds the header (allocated on first need, deleted by its destructor), never by the header.
struct ImageFileHeader {
  std::string fileName;
  Vector3d<size_t> size;
  ImgVoxelType voxelType;
  bool compression;
  bool rowsTopFirst;
  bool columnsLeftFirst;
  int bitsPerPixel = 0;
  bool reverseColors = false;
  Vector3d<float> offset = Vector3d<float>(0, 0, 0);
  Vector3d<float>* resolution = nullptr;  // voxels per micron, null when the file gives none
  std::map<std::string, std::string> description;

  ImageFileHeader(const char* name = "", Vector3d<size_t> size_ = Vector3d<size_t>(1, 1, 1),
                  ImgVoxelType type = IMG_NOTYPE, bool compression_ = true,
                  bool rowsTopFirst_ = true, bool columnsLeftFirst_ = true)
      : fileName(name ? name : ""),
        size(size_),
        voxelType(type),
        compression(compression_),
        rowsTopFirst(rowsTopFirst_),
        columnsLeftFirst(columnsLeftFirst_) {}
};

// Size, voxel type, offset and resolution of a file, by value.
struct ImageHeader {
  Vector3d<size_t> size;
  ImgVoxelType voxelType;
  Vector3d<float> offset;
  Resolution resolution;  // defined only when all three stored components are non-zero

  ImageHeader(const Vector3d<size_t>& size_ = Vector3d<size_t>(1, 1, 1),
              ImgVoxelType type = IMG_NOTYPE,
              const Vector3d<float>& offset_ = Vector3d<float>(0, 0, 0),
              const Vector3d<float>* resolution_ = nullptr)
      : size(size_), voxelType(type), offset(offset_) {
    if (resolution_) resolution = Resolution(*resolution_);
  }
};

class ImageReader {
 public:
  ImageReader(const char* name, const VOI<T_pair<int, size_t>>* voi);
  ImageReader();
  virtual ~ImageReader();
  // A reader owns its file and its resolution vector: never copied.
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  // Clears names and puts in the one file name; returns 1.
  virtual size_t GetFileNames(std::vector<std::string>& names);
  virtual size_t GetNumChannels();
  // Stores the channel; no codec of this library reads it.
  virtual void ChooseChannel(int channel);
  virtual void LoadImageInfo() = 0;
  virtual void LoadImageData(std::complex<double>* data);
  virtual void LoadImageData(std::complex<float>* data);
  virtual void LoadImageData(Vector3d<double>* data);
  virtual void LoadImageData(Vector3d<float>* data);
  virtual void LoadImageData(size_t* data);
  virtual void LoadImageData(int* data);
  virtual void LoadImageData(double* data);
  virtual void LoadImageData(float* data);
  virtual void LoadImageData(RGB_generic<unsigned short>* data) = 0;
  virtual void LoadImageData(unsigned short* data) = 0;
  virtual void LoadImageData(RGB_generic<unsigned char>* data) = 0;
  virtual void LoadImageData(bool* data) = 0;
  virtual void LoadImageData(unsigned char* data) = 0;

  Vector3d<size_t> GetDim() { return header.size; }
  Vector3d<float> GetOffset() { return header.offset; }
  // Owned by the reader; null when the file stores no resolution.
  Vector3d<float>* GetResolution() { return header.resolution; }
  ImgVoxelType GetVoxelType() { return header.voxelType; }
  std::map<std::string, std::string>& GetDescription() { return header.description; }

  ImageFileHeader header;
  int channel;  // -1 until ChooseChannel
  const VOI<T_pair<int, size_t>>* voi;  // kept by the caller; null for the whole image
};

class ImageWriter {
 public:
  ImageWriter(const char* name, const VOI<T_pair<int, size_t>>* voi);
  virtual ~ImageWriter();
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  virtual void SaveImageInfo();
  virtual void SaveImageData(const std::complex<double>* data);
  virtual void SaveImageData(const std::complex<float>* data);
  virtual void SaveImageData(const Vector3d<double>* data);
  virtual void SaveImageData(const Vector3d<float>* data);
  virtual void SaveImageData(const size_t* data);
  virtual void SaveImageData(const int* data);
  virtual void SaveImageData(const double* data);
  virtual void SaveImageData(const float* data);
  virtual void SaveImageData(const RGB_generic<unsigned short>* data) = 0;
  virtual void SaveImageData(const unsigned short* data) = 0;
  virtual void SaveImageData(const RGB_generic<unsigned char>* data) = 0;
  virtual void SaveImageData(const bool* data) = 0;
  virtual void SaveImageData(const unsigned char* data) = 0;

  void SetDim(Vector3d<size_t> size) { header.size = size; }
  void SetDim(size_t x, size_t y, size_t z) { header.size = Vector3d<size_t>(x, y, z); }
  void SetVoxelType(ImgVoxelType type) { header.voxelType = type; }
  // Any value is stored, zeros included; the one vector is reused by later calls.
  void SetResolution(Vector3d<float> resolution);
  void SetOffset(Vector3d<float> offset) { header.offset = offset; }
  void SetDescription(const std::map<std::string, std::string>& description) {
    header.description = description;
  }
  void SetCompression(bool compression) { header.compression = compression; }

  // Codecs write under temporary names beside their targets (io/pending_file.h); this renames
  // the files of a completed save over their targets. Each codec calls it at the end of a
  // successful SaveImageData unless holdCommit is set: a sequence sets it on its slice writers
  // and replaces the slices only once every one of them is complete. Throws IOException when a
  // rename fails.
  virtual void CommitFiles();

  ImageFileHeader header;
  const VOI<T_pair<int, size_t>>* voi;  // not read by any writer
  bool holdCommit = false;
};

}  // namespace ormo
