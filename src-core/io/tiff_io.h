#pragma once
// TIFF codec. A 2D image is one page, a 3D image one page per slice in file order. The offset
// goes to the position fields (x, y) and the private field ZPosition (65000), the resolution to
// the resolution fields in pixels per centimetre and ZResolution (65001). The description map is
// not stored.
//
// Stacks of ImageJ/Fiji and tifffile carry no ZResolution: their z step is the "spacing=" of
// ImageJ's ImageDescription, in its "unit=", which is also the unit of x and y where
// ResolutionUnit is none. The reader takes both where the library's own fields are absent (and
// there also tifffile's ResolutionUnit millimetre and micrometre), and refuses ImageJ
// hyperstacks (channels or frames above 1), whose pages interleave what would otherwise read as
// slices. Likewise the first Pixels element of OME-XML's first Image gives x, y and z from
// PhysicalSizeX/Y/Z in their units (microns where absent) where the resolution fields have no
// unit of length (x and y only both together), and it and tifffile's JSON shape refuse files of
// more than one channel or time point: SizeC above SamplesPerPixel or SizeT above 1, an axis
// other than Z, Y, X, S and tifffile's generic I and Q above 1 or two of Z, I and Q above 1, or,
// without axes, two sizes above 1 ahead of the page's. A file is one image: where its
// description says it holds more (OME-XML's Image elements, a tifffile shape or ImageJ's
// "images=" counting fewer pages than the file's) or more pages than the file holds, it is
// refused, naming what it holds, and pages past the counted ones are never compared with the
// first.
// OME-XML is read as XML in one pass (comments, CDATA sections and processing instructions
// skipped, references decoded). A document whose root is OME that does not parse, and ImageJ
// counts that are no counts, refuse the file; tifffile's JSON and other text that does not parse
// (within bounds on its size and depth) is ignored, and a file without a description reads every
// page as a slice.
//
// Read: 1-bit, 8-bit and 16-bit grey, float (32-bit IEEE), 8-bit and 16-bit RGB and 8-bit
// palettes (as 16-bit RGB), strips with samples stored together, orientations 1 to 4.
// Everything else (tiles, signed or 32-bit integers, 16-bit float, extra samples, other
// palettes, compressions libtiff lacks) is refused with an IOException rather than read as
// something else, and so are files whose strips cannot hold their pages (outside the file,
// overlapping one another within or across pages, shorter than an uncompressed page, or an image
// taking more memory than their compression can expand to over the whole file, unless the page
// decodes whole), files whose directories share so much that walking them would cost more than
// twice the file's size, and stacks whose chain of directories is cut off. All of this is
// checked by LoadImageInfo, page by page in time linear in the file's size, before any image is
// sized from the declared width and height. A strip that the voxel read needs and that does not
// decode whole (a short count, an error from libtiff, or a warning other than the few libtiff
// gives about data it decodes whole, such as old-style LZW) refuses the read. Deflate strips are
// inflated here, predictor undone, each to the end of its zlib stream and its check sum, and must
// give exactly the strip's bytes (a last strip may be coded at the full strip height; bytes after
// the stream's end are ignored), or the read is refused. libtiff's errors and warnings about a
// file go to std::cerr through that file's own handlers, never through libtiff's process-wide ones.
// Written: bool (1 bit, Group 4 when compressed), GRAY8, GRAY16, RGB, RGB16 and float (LZW when
// compressed).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/image_io.h"
#include "io/pending_file.h"

struct tiff;  // libtiff's file handle (TIFF in tiffio.h)

namespace ormo {

// Registers ZPosition and ZResolution with every file libtiff sets up, then calls the extender
// that was installed before.
void TagExtender(::tiff* tif);
// Installs TagExtender once per process; every TIFF reader and writer calls it.
void InstallTagExtender();

namespace detail {
struct TiffCloser {
  void operator()(::tiff* tif) const;
};
using TiffHandle = std::unique_ptr<::tiff, TiffCloser>;
}  // namespace detail

class TIFFReader : public ImageReader {
 public:
  // Opens the file; voi (may be null) is copied, so the reader does not keep the pointer.
  TIFFReader(const char* name, const VOI<T_pair<int, size_t>>* voi);
  ~TIFFReader() override;

  void LoadImageInfo() override;

  using ImageReader::LoadImageData;
  void LoadImageData(std::complex<double>* data) override;
  void LoadImageData(std::complex<float>* data) override;
  void LoadImageData(float* data) override;
  // 48-bit RGB pages, or 8-bit palette pages expanded through their colour map.
  void LoadImageData(RGB_generic<unsigned short>* data) override;
  void LoadImageData(unsigned short* data) override;
  void LoadImageData(RGB_generic<unsigned char>* data) override;
  void LoadImageData(bool* data) override;
  void LoadImageData(unsigned char* data) override;

  // 1-bit pages.
  void LoadBinData(bool* data);

 private:
  template <class T>
  void LoadSamples(T* data, ImgVoxelType type);
  template <class OnPage, class Row>
  void ReadVOIRows(OnPage onPage, Row onRow, unsigned char* direct = nullptr);
  template <class T>
  void FinishSlices(T* data);
  void CheckLoad(ImgVoxelType type);
  size_t StoredStart(int axis) const;
  // "TIFF: Unable to read <file>.", after a line on std::cerr of what was found.
  [[noreturn]] void ReadFailure(const std::string& found) const;
  void Check(const std::string& found) const;  // ReadFailure where found is not empty
  // Makes page z the current directory: the one after the current where next is set, else
  // found from the first; a ReadFailure where it cannot be read.
  void SelectPage(size_t z, bool next, const char* again = "");

  unsigned long reports_ = 0;  // errors and warnings of damage libtiff reported about the file
  detail::TiffHandle tif_;     // after reports_, which its handlers count into until it closes
  VOI<T_pair<int, size_t>> voi_;
  bool bitsReversed_ = false;  // the first page's FillOrder is 2
};

class TIFFWriter : public ImageWriter {
 public:
  // Creates the file's temporary at once; the file replaces any old one only when the save is
  // complete.
  explicit TIFFWriter(const char* name);
  ~TIFFWriter() override;

  // Sets the fields of the next page and advances the page counter.
  void SaveImageInfo() override;

  using ImageWriter::SaveImageData;
  void SaveImageData(const std::complex<double>* data) override;
  void SaveImageData(const std::complex<float>* data) override;
  void SaveImageData(const float* data) override;
  void SaveImageData(const RGB_generic<unsigned short>* data) override;
  void SaveImageData(const unsigned short* data) override;
  void SaveImageData(const RGB_generic<unsigned char>* data) override;
  void SaveImageData(const bool* data) override;
  void SaveImageData(const unsigned char* data) override;

  // 1-bit pages, rows packed most significant bit first.
  void SaveBinData(const bool* data);

  void CommitFiles() override;

 private:
  template <class T, class Row>
  void WritePages(const T* data, ImgVoxelType type, Row writeRow);
  [[noreturn]] void WriteFailure() const;

  detail::PendingFile file_;  // before tif_, which is closed first
  detail::TiffHandle tif_;
  size_t pageCounter_ = 0;
};

}  // namespace ormo
