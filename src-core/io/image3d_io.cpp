// Reading and saving images: Image3d<T>::ReadImage, SaveImage and the file constructor.
#include <iostream>
#include <sstream>
#include <string>

#include "image3d.h"
#include "io/image_factory.h"
#include "io/image_io.h"
#include "toolbox.h"

namespace ormo {

namespace {

// The file's voxel type in the refusal of ReadImage; not the names of VoxelTypeToString.
std::string VoxelTypeWord(ImgVoxelType type) {
  switch (type) {
    case IMG_BINARY: return "Binary";
    case IMG_GRAY8: return "GRAY8";
    case IMG_GRAY16: return "GRAY16";
    case IMG_RGB: return "RGB8";
    case IMG_RGB16: return "RGB16";
    case IMG_FLOAT: return "Float";
    case IMG_DOUBLE: return "Double";
    case IMG_COMPLEX_FLOAT: return "Complex<float>";
    case IMG_COMPLEX_DOUBLE: return "Complex<double>";
    // A type without a word here is shown by its number, so the refusal still tells which type the
    // file had.
    default: return itos(type);
  }
}

// A VOI reaches no reader unless it lies inside the file: no negative offset, no zero extent,
// and an end within the size, compared so that nothing wraps.
bool VoiFits(const VOI<T_pair<int, size_t>>& voi, const Vector3d<size_t>& dim) {
  return voi.size.x != 0 && voi.size.y != 0 && voi.size.z != 0 && VOILiesInside(voi, dim);
}

template <class T>
std::string ReadImageMessage(const std::string& text) {
  return std::string("Image3d<") + VoxelTypeName<T>() + ">::ReadImage " + text;
}

}  // namespace

namespace detail {

// The refusals stand before the first setter, so a bad VOI or voxel type is reported before the
// image's resolution, offset, description or size is set. A failure in MakeRoom or LoadImageData
// comes later and leaves the new metadata in the image.
template <class T>
void ReadImageWith(Image3d<T>& image, ImageReader& reader, const VOI<T_pair<int, size_t>>* voi,
                   int channel, const Vector3d<float>* offset, const Resolution* resolution) {
  std::cerr << "Reading image header." << std::endl;
  reader.ChooseChannel(channel);
  reader.LoadImageInfo();
  const Vector3d<size_t> dim = reader.GetDim();
  // The VOI is tested against the whole file's size, which is known only after LoadImageInfo. The
  // ends in the message can wrap: offset -1 with size 5 prints 4, so a VOI refused for its
  // negative offset may show an end that lies within the file.
  if (voi && !VoiFits(*voi, dim)) {
    // The ends are offset + size in unsigned 64-bit arithmetic, the offset sign-extended.
    const Vector3d<size_t> end = Vector3d<size_t>(voi->offset) + voi->size;
    throw IOException(ReadImageMessage<T>("Bad VOI size") + "; Offset: (" +
                      std::to_string(end.x) + "," + std::to_string(end.y) + "," +
                      std::to_string(end.z) + ") GetDim: (" + std::to_string(dim.x) + "," +
                      std::to_string(dim.y) + "," + std::to_string(dim.z) + ")");
  }
  const Vector3d<size_t> size = voi ? voi->size : dim;
  // A sequence reader has its slice readers only now.
  reader.ChooseChannel(channel);
  // The LoadImageData overload is picked by T at compile time, and the base class versions do
  // nothing. Without this test a file of another type could leave the voxels unfilled with no
  // error.
  if (!image.TestConsistency(reader.GetVoxelType()))
    throw IOException(ReadImageMessage<T>("Incompatible input file type (Voxel type = ") +
                      VoxelTypeWord(reader.GetVoxelType()) + ")");

  // The caller's resolution wins over the file's, and the file's over the undefined one. This must
  // be settled before the offset, which is computed from it.
  if (resolution) {
    image.SetResolution(*resolution);
  } else if (reader.GetResolution()) {
    image.SetResolution(Resolution(*reader.GetResolution()));
  } else {
    image.SetResolution(Resolution());  // undefined, reads (10, 10, 10)
  }
  if (offset) {
    image.SetOffset(*offset);
  } else {
    Vector3d<float> o = reader.GetOffset();
    // The file's offset belongs to its first voxel, so a VOI moves it by the VOI's start: at 10
    // voxels per micron, a start at voxel 50 adds 5 microns. An offset given by the caller is
    // taken as it is, without this shift.
    if (voi) o += PixelsToMicrons(voi->offset, image.GetResolution());
    image.SetOffset(o);
  }
  image.SetDescription(reader.GetDescription());
  // The voxel address may be taken only after this call, and the size must be that of the VOI when
  // there is one, since the reader fills exactly that many voxels.
  image.MakeRoom(size);
  std::cerr << "Reading image data." << std::endl;
  reader.LoadImageData(image.GetFirstVoxelAddr());
}

template <class T>
void SaveImageWith(const Image3d<T>& image, ImageWriter& writer, bool compression) {
  std::cerr << "Saving image header." << std::endl;
  writer.SetDim(image.GetSize());
  writer.SetVoxelType(image.ConsistentVoxelType());
  // An empty image is refused before SaveImageInfo. The writer already exists by then, but files
  // replace their targets only at the end of a save, so an existing target keeps its content.
  if (image.IsEmpty()) {
    std::ostringstream text;
    text << "Image3d::SaveImage: the image is empty (size " << image.GetSize()
         << "); there is nothing to save.";
    throw IOException(text.str());
  }
  // An undefined resolution still reads as (10, 10, 10). Leaving the setter out keeps the writer's
  // pointer null, so those numbers are not handed on as if they had been measured.
  if (image.GetResolution().IsDefined()) writer.SetResolution(image.GetResolution().GetRes());
  writer.SetCompression(compression);
  writer.SetOffset(image.GetOffset());
  // This is a copy, so the two keys set below go to the file and not into the const image. They
  // replace entries of the same name that came from an earlier file.
  typename Image3d<T>::Description description = image.GetDescription();
  description["Software"] = "ormolib";
  description["URL"] = ORMO_HOME_PAGE;
  writer.SetDescription(description);
  writer.SaveImageInfo();
  std::cerr << "Saving image data." << std::endl;
  writer.SaveImageData(image.GetFirstVoxelAddr());
}

}  // namespace detail

template <class T>
Image3d<T>::Image3d(const char* name, const VOI<T_pair<int, size_t>>* voi, bool regex,
                    int channel, const Vector3d<float>* offset, const Resolution* resolution)
    : offset_(0, 0, 0), size_(0, 0, 0), resolution_(0, 0, 0) {
  // The members start at zero because ReadImage works on an existing image. If it throws, the
  // constructor fails and no image object remains.
  ReadImage(name, voi, regex, channel, offset, resolution);
}

template <class T>
void Image3d<T>::ReadImage(const char* name, const VOI<T_pair<int, size_t>>* voi, bool regex,
                           int channel, const Vector3d<float>* offset,
                           const Resolution* resolution) {
  std::cerr << "Trying to open the image: " << (name ? name : "") << std::endl;
  // The handle destroys the reader even when the read throws. The VOI, which the reader may keep
  // by pointer, belongs to the caller and outlives it here.
  ReaderHandle reader(CreateReader(name, voi, regex));
  detail::ReadImageWith(*this, *reader, voi, channel, offset, resolution);
  reader.reset();
  std::cerr << "Image successfully read." << std::endl;
}

template <class T>
void Image3d<T>::SaveImage(const char* name, FileFormat fmt, bool compression,
                           const VOI<T_pair<int, size_t>>* voi) const {
  std::cerr << "Saving image: " << (name ? name : "") << std::endl;
  WriterHandle writer(CreateWriter(name, fmt, GetSize(), voi));
  detail::SaveImageWith(*this, *writer, compression);
  // Destroying the writer before the message means that success is announced only after its
  // resources are released.
  writer.reset();
  std::cerr << "Image saved successfully." << std::endl;
}

#define ORMO_INSTANTIATE_IMAGE3D_IO_(T)                                                     \
  template Image3d<T>::Image3d(const char*, const VOI<T_pair<int, size_t>>*, bool, int,     \
                               const Vector3d<float>*, const Resolution*);                  \
  template void Image3d<T>::ReadImage(const char*, const VOI<T_pair<int, size_t>>*, bool,   \
                                      int, const Vector3d<float>*, const Resolution*);      \
  template void Image3d<T>::SaveImage(const char*, FileFormat, bool,                        \
                                      const VOI<T_pair<int, size_t>>*) const;               \
  template void detail::ReadImageWith(Image3d<T>&, ImageReader&,                            \
                                      const VOI<T_pair<int, size_t>>*, int,                 \
                                      const Vector3d<float>*, const Resolution*);           \
  template void detail::SaveImageWith(const Image3d<T>&, ImageWriter&, bool);
// The member templates are defined in this source file, so other sources can link only to the
// voxel types instantiated here.
ORMO_ALL_VOXEL_TYPES(ORMO_INSTANTIATE_IMAGE3D_IO_)
#undef ORMO_INSTANTIATE_IMAGE3D_IO_

}  // namespace ormo
