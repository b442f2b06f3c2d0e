#pragma once
// What the ImageDescriptions that other tools write say about the stack a TIFF file holds:
// ImageJ's "key=value" lines, tifffile's JSON shape and OME-XML; and the rule that a file is one
// image of one channel and time point, which they decide. They are outside input: tifffile's
// JSON, and any text that is none of the three, says nothing where it does not parse (within
// bounds on its size and depth), but an ImageJ description whose counts are no counts and an
// OME-XML document that does not parse refuse the file, since what they hide may be channels or
// further images. Private to the TIFF reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vector3d.h"

namespace ormo {
namespace detail {

// What the ImageDescription that ImageJ (and tifffile in its ImageJ mode) writes says about the
// stack: lines "key=value" after a first line "ImageJ=version". Keys it leaves out have ImageJ's
// own defaults: one channel, slice and frame, a z step of one unit. Its counts are read as
// tifffile's and OME's are; the first line whose count is none (negative, beyond 15 digits, or
// no number at all) is kept in badCount.
struct ImageJDescription {
  bool present = false;
  std::string badCount;    // "images=-6", say; empty where every count is one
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
// root OME element) and, from the first Pixels element of the first of them, the plane's SizeX,
// SizeY and Type where given, the sizes of the channel, z and time axes, SizeC counting colour
// samples (an RGB plane is one Channel of SamplesPerPixel 3, and SizeC 3), and the voxel size
// from PhysicalSizeX/Y/Z in their units (microns where none is given). The text is read as XML,
// a document type's internal subset skipped and never expanded. A text whose root element is not
// OME (with or without a namespace prefix), or that holds no Image, is no OME description; one
// whose root is OME's but that is not well formed (within the bounds of the reader, and with
// references to no entities but XML's own), or whose sizes are no counts, does not parse.
struct OmeDescription {
  enum State { kNone, kUnparsed, kNoPixels, kRead };
  State state = kNone;
  bool present() const { return state == kRead; }
  uint64_t images = 0;
  bool hasSizeX = false, hasSizeY = false;
  uint64_t sizeX = 0, sizeY = 0;
  std::string type;  // empty where Type is not given
  uint64_t sizeC = 1, sizeZ = 1, sizeT = 1;
  double perMicron[3] = {0, 0, 0};  // voxels per micron in x, y, z; 0 where none is known
};

// The first page as the descriptions are weighed against it.
struct PageShape {
  uint64_t width = 0, height = 0, samples = 1;
  uint16_t bitsPerSample = 1, sampleFormat = 1;
};

// The descriptions of a file: those of its first page, and the further tifffile series that
// pages past its first image start.
struct Descriptions {
  PageShape page;
  ImageJDescription imagej;
  ShapedDescription shaped;
  OmeDescription ome;
  uint64_t laterSeries = 0;
};

// The descriptions in the first page's ImageDescription text (null for none).
Descriptions ReadDescriptions(const char* text, const PageShape& page);

// How many of the file's pages are the first image's slices: ImageJ's "images=", the pages that
// tifffile's shape counts, those of OME's first Pixels, or all of them (UINT64_MAX) where no
// description counts them; only the first where the descriptions refuse the file whatever its
// pages. Pages past these belong to another image, whatever their layout: they are counted and
// never compared with the first. The counts are outside input: nothing is sized or looped by
// them.
uint64_t ImagePages(const Descriptions& d);

// Notes the ImageDescription (null for none) of a page past the first image: tifffile starts
// each further series with a shape of its own.
void AddLaterPage(Descriptions& d, const char* text);

// Why the file of pages that the descriptions describe is not the one image of one channel and
// time point that is read, as the text after "TIFF: <file> is " ("a tifffile series of 10 pages
// (shape=[10, 6, 8]) in 1 page; only files that hold their whole image can be read.", naming
// what the description says and what the file holds); nothing where it is. Refused are
// descriptions that do not parse (see above), OME-XML whose first Image has no Pixels or whose
// SizeX, SizeY or Type are not the first page's, hyperstacks (ImageJ's channels or frames above
// 1, SizeC above SamplesPerPixel or SizeT above 1, a shape of an axis other than Z, Y, X, S and
// tifffile's generic I and Q above 1 or of two of Z, I and Q above 1), files of several images
// (OME's Image elements, pages past those counted), and files that hold fewer pages than their
// description counts.
std::optional<std::string> OneImageRefusal(const Descriptions& d, uint64_t pages);

// The first page's resolution fields: XResolution, YResolution and ZResolution (0 where absent),
// and ResolutionUnit as libtiff keeps it and as the directory stores it in one SHORT (-1 where
// there is none).
struct ResolutionFields {
  float x = 0, y = 0, z = 0;
  int unit = -1, storedUnit = -1;
};

// ResolutionUnit as stored, 1 (none) when absent. libtiff drops the values above centimetre when
// it reads a directory, but tifffile writes millimetre (4) and micrometre (5) on request.
uint16_t StoredResolutionUnit(const ResolutionFields& fields);

// The resolution in voxels per micron from the resolution fields and the descriptions, or false
// where the file gives none that can be trusted. Files with this library's own ZResolution keep
// its rule: ResolutionUnit inch or centimetre, anything else voxels per micron. For the others x
// and y come as a pair from the first of these that gives both: the fields per ResolutionUnit
// (including the millimetre and micrometre that tifffile writes on request), OME's
// PhysicalSizeX/Y, the fields per ImageJ's unit where ResolutionUnit says none or, on a single
// page, per micron. z is OME's PhysicalSizeZ or ImageJ's spacing, which is in ImageJ's unit. A
// step of one unit, ImageJ's own default, is taken only where the description names a known
// unit.
bool StoredResolution(const ResolutionFields& fields, size_t pages, const Descriptions& d,
                      Vector3d<float>& resolution);

}  // namespace detail
}  // namespace ormo
