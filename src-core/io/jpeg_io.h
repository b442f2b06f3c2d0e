#pragma once
// JPEG codec through libjpeg: 2D files of 8-bit grey or 8-bit RGB, without offset, resolution or
// description. A volume saved under a JPEG name goes to the slice-sequence writer instead.
//
// Errors inside libjpeg (a file that is not JPEG, corrupt or truncated data, I/O errors) never
// end the process: they come back as IOException with libjpeg's own message. A declared size
// the file cannot hold is refused by LoadImageInfo, before any image is sized from it, and
// libjpeg's memory is capped at what the image needs (see CheckDeclaredSize). Warnings that mean
// the voxels would be made up (premature end of file, damaged entropy data) count as errors;
// of the others libjpeg's line, in its own words, goes to std::cerr (never to C's stdio) and the
// work goes on.
#include <cstdio>
#include <memory>

#include "io/image_io.h"
#include "io/pending_file.h"

namespace ormo {

namespace detail {
struct FileCloser {
  void operator()(std::FILE* file) const;
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// libjpeg's codec objects with the error manager that returns control (defined in jpeg_io.cpp).
struct JpegDecoder;
struct JpegEncoder;
struct JpegDecoderDeleter {
  void operator()(JpegDecoder* decoder) const;
};
struct JpegEncoderDeleter {
  void operator()(JpegEncoder* encoder) const;
};
}  // namespace detail

class JPEGReader : public ImageReader {
 public:
  // Opens the file and creates the decompressor; the file is read from LoadImageInfo on.
  explicit JPEGReader(const char* name);
  ~JPEGReader() override;

  // Grey files read as GRAY8, colour files as RGB; any other colour space (CMYK, YCCK) is
  // refused, naming it.
  void LoadImageInfo() override;

  using ImageReader::LoadImageData;
  void LoadImageData(std::complex<double>* data) override;
  void LoadImageData(std::complex<float>* data) override;
  // The samples are 8-bit: only unsigned char (GRAY8) and RGB_generic<unsigned char> (RGB)
  // buffers are filled; the other three are refused, as is any buffer unlike the file.
  void LoadImageData(RGB_generic<unsigned short>* data) override;
  void LoadImageData(unsigned short* data) override;
  void LoadImageData(RGB_generic<unsigned char>* data) override;
  void LoadImageData(bool* data) override;
  void LoadImageData(unsigned char* data) override;

 private:
  template <class T>
  void ReadRows(T* data, ImgVoxelType type);
  void CheckDeclaredSize();

  detail::FileHandle file_;
  std::unique_ptr<detail::JpegDecoder, detail::JpegDecoderDeleter> decoder_;
};

class JPEGWriter : public ImageWriter {
 public:
  // Creates the file's temporary at once (the file replaces any old one only when the save is
  // complete); the compressor is made by SaveImageInfo.
  explicit JPEGWriter(const char* name);
  ~JPEGWriter() override;

  // BINARY and GRAY8 become grey, RGB colour; libjpeg's default quality. Only size x and size y
  // are used: one slice is written.
  void SaveImageInfo() override;

  using ImageWriter::SaveImageData;
  void SaveImageData(const std::complex<double>* data) override;
  void SaveImageData(const std::complex<float>* data) override;
  void SaveImageData(const RGB_generic<unsigned short>* data) override;
  void SaveImageData(const unsigned short* data) override;
  void SaveImageData(const RGB_generic<unsigned char>* data) override;
  // Written as grey samples 0 and 1.
  void SaveImageData(const bool* data) override;
  void SaveImageData(const unsigned char* data) override;

  void CommitFiles() override;

 private:
  void CheckData(ImgVoxelType type) const;
  template <class Row>
  void WriteRows(Row rowAt);
  [[noreturn]] void WriteFailure() const;

  detail::PendingFile pending_;  // before file_, which is closed first
  detail::FileHandle file_;
  std::unique_ptr<detail::JpegEncoder, detail::JpegEncoderDeleter> encoder_;
};

}  // namespace ormo
