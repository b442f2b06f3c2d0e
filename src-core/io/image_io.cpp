/*
 * Holds the default behaviour that codecs inherit: starting header values, ownership of the
 * resolution vector and empty data operations. A codec overrides the overloads for the voxel types
 * it handles, and the rest fall through to the empty ones here.
 */
#include "io/image_io.h"

namespace ormo {

// The size of 1 x 1 x 1 and IMG_NOTYPE are placeholders until LoadImageInfo fills the header.
ImageReader::ImageReader(const char* name, const VOI<T_pair<int, size_t>>* voi_)
    : header(name, Vector3d<size_t>(1, 1, 1), IMG_NOTYPE, true, true, true),
      channel(-1),
      voi(voi_) {}

ImageReader::ImageReader() : ImageReader("", nullptr) {}

// The header never frees this vector, so a codec must allocate it with plain new and must not
// delete it without resetting the pointer.
ImageReader::~ImageReader() { delete header.resolution; }

size_t ImageReader::GetFileNames(std::vector<std::string>& names) {
  names.clear();
  names.push_back(header.fileName);
  return 1;
}

size_t ImageReader::GetNumChannels() { return 0; }
void ImageReader::ChooseChannel(int channel_) { channel = channel_; }
void ImageReader::LoadImageData(std::complex<double>*) {}
void ImageReader::LoadImageData(std::complex<float>*) {}
void ImageReader::LoadImageData(Vector3d<double>*) {}
void ImageReader::LoadImageData(Vector3d<float>*) {}
void ImageReader::LoadImageData(size_t*) {}
void ImageReader::LoadImageData(int*) {}
void ImageReader::LoadImageData(double*) {}
void ImageReader::LoadImageData(float*) {}

ImageWriter::ImageWriter(const char* name, const VOI<T_pair<int, size_t>>* voi_)
    : header(name, Vector3d<size_t>(1, 1, 1), IMG_NOTYPE, true, true, true), voi(voi_) {}

ImageWriter::~ImageWriter() { delete header.resolution; }

void ImageWriter::SetResolution(Vector3d<float> resolution) {
  // The vector is allocated on the first call, so a null pointer keeps meaning that no resolution
  // was set.
  if (!header.resolution) header.resolution = new Vector3d<float>(0, 0, 0);
  *header.resolution = resolution;
}

void ImageWriter::CommitFiles() {}
void ImageWriter::SaveImageInfo() {}
void ImageWriter::SaveImageData(const std::complex<double>*) {}
void ImageWriter::SaveImageData(const std::complex<float>*) {}
void ImageWriter::SaveImageData(const Vector3d<double>*) {}
void ImageWriter::SaveImageData(const Vector3d<float>*) {}
void ImageWriter::SaveImageData(const size_t*) {}
void ImageWriter::SaveImageData(const int*) {}
void ImageWriter::SaveImageData(const double*) {}
void ImageWriter::SaveImageData(const float*) {}

}  // namespace ormo
