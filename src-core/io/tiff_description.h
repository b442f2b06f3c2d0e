#pragma once
// What the ImageDescriptions that other tools write say about the stack a TIFF file holds:
// ImageJ's "key=value" lines, tifffile's JSON shape and OME-XML. They are outside input: a text
// that does not parse, within bounds on its size and depth, says nothing. Private to the TIFF
// reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vector3d.h"

namespace ormo {
namespace detail {

// What the ImageDescription that ImageJ (and tifffile in its ImageJ mode) writes says about the
// stack: lines "key=value" after a first line "ImageJ=version". Keys it leaves out have ImageJ's
// own defaults: one channel, slice and frame, a z step of one unit.
struct ImageJDescription {
  bool present = false;
  bool hasImages = false;  // whether "images=" counts the stack's pages
  uint64_t images = 1, channels = 1, slices = 1, frames = 1;
  bool hasUnit = false;
  double micronsPerUnit = 0;  // 0 for a unit this reader does not know
  bool hasSpacing = false;
  double spacing = 1;         // the z step in the unit; 0 when it is not a positive number
};

// tifffile's shaped description: a JSON object holding the array's "shape" and, where the writer
// named them, its "axes" (a letter per dimension: Z, Y, X, S for colour samples, C for channels,
// T for time and others). It is outside input: a text beyond the bounds below, or anything but
// one well-formed object with a shape, is no shaped description.
struct ShapedDescription {
  bool present = false;
  std::vector<uint64_t> shape;
  std::string axes;  // empty when none are named
};

// What an OME-XML description says: how many images the document holds (Image elements in its
// root OME element) and, from the first Pixels element of the first of them, the sizes of the
// channel, z and time axes, SizeC counting colour samples (an RGB plane is one Channel of
// SamplesPerPixel 3, and SizeC 3), and the voxel size from PhysicalSizeX/Y/Z in their units
// (microns where none is given). The text is read as XML: a document that is not well formed
// (within the bounds of the reader), whose root is not OME or whose first Image has no Pixels,
// or whose sizes are no plain numbers, makes no OME description.
struct OmeDescription {
  bool present = false;
  uint64_t images = 0;
  uint64_t sizeC = 1, sizeZ = 1, sizeT = 1;
  double perMicron[3] = {0, 0, 0};  // voxels per micron in x, y, z; 0 where none is known
};

struct Descriptions {
  ImageJDescription imagej;
  ShapedDescription shaped;
  OmeDescription ome;
};

// The descriptions in the first page's ImageDescription text (null for none).
Descriptions ReadDescriptions(const char* text);

// Refuses (IOException, naming what the file holds) a file whose descriptions say that its pages
// of height x width x samples hold more than one channel or time point.
void CheckOneStack(const std::string& file, const Descriptions& d, uint64_t height,
                   uint64_t width, uint64_t samples);

// How many of a file's pages of height x width x samples its descriptions give its first image:
// ImageJ's "images=", the pages that tifffile's shape counts, those of OME's first Pixels; and
// the refusal of a file that they say holds more than that one image, or (OME's and ImageJ's
// counts) fewer pages than they count. The counts are outside input: nothing is sized or looped
// by them.
class ImageExtent {
 public:
  ImageExtent(const Descriptions& d, uint64_t height, uint64_t width, uint64_t samples);

  // Whether page (counted from 0) lies past the first image. Such a page belongs to another
  // image, whatever its layout: the file is refused by Check.
  bool Past(size_t page) const { return page >= imagePages_; }
  // Notes the ImageDescription (null for none) of a page past the first image: tifffile starts
  // each further series with a shape of its own.
  void AddPastPage(const char* text);
  // Refuses a file of pages that is not the one image its descriptions count.
  void Check(const std::string& file, size_t pages) const;

 private:
  const Descriptions& d_;
  uint64_t imagePages_;  // UINT64_MAX where no description counts them
  uint64_t laterSeries_ = 0;
};

// The resolution in voxels per micron from the resolution fields (unit being ResolutionUnit as
// stored) and the descriptions, or false where the file gives none that can be trusted. Files
// with this library's own ZResolution keep its rule: ResolutionUnit inch or centimetre, anything
// else voxels per micron. For the others x and y come as a pair from the first of these that
// gives both: the fields per ResolutionUnit (including the millimetre and micrometre that
// tifffile writes on request), OME's PhysicalSizeX/Y, the fields per ImageJ's unit where
// ResolutionUnit says none or, on a single page, per micron. z is OME's PhysicalSizeZ or
// ImageJ's spacing, which is in ImageJ's unit. A step of one unit, ImageJ's own default, is
// taken only where the description names a known unit.
bool StoredResolution(float xres, float yres, float zres, uint16_t unit, size_t pages,
                      const Descriptions& d, Vector3d<float>& resolution);

}  // namespace detail
}  // namespace ormo
