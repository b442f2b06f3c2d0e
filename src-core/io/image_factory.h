#pragma once
// Reader and writer factories: the codec is chosen through the format table by the file name's
// extension (or, for writers, by an explicit format), and released by the matching destroy
// function. Plus two conveniences that read only a file's header.
#include <cstddef>
#include <memory>

#include "io/file_formats.h"
#include "io/image_io.h"

namespace ormo {

// A new reader for name. The file must be readable (checked before its format is looked at).
// voi (voxels, may be null) may be kept by the reader: keep it alive until the reader is
// destroyed. regex asks for name to be a regular-expression mask, which this build refuses.
ImageReader* CreateReader(const char* name, const VOI<T_pair<int, size_t>>* voi, bool regex);
// Deletes the reader; null is ignored.
void DestroyReader(ImageReader* reader);

// A new writer for name in format, or in the format of name's extension when format is 0.
// Of size only z is used: a volume in a 2D-only format is written as one file per slice.
// voi is accepted and not used.
ImageWriter* CreateWriter(const char* name, FileFormat format, Vector3d<size_t> size,
                          const VOI<T_pair<int, size_t>>* voi);
// Deletes the writer; null is ignored.
void DestroyWriter(ImageWriter* writer);

// The voxel type (and size, offset, resolution) stored in a file's header. The reader is always
// chosen by the extension; format is not used.
ImgVoxelType ReadImageType(const char* name, FileFormat format);
ImageHeader ReadImageHeader(const char* name, FileFormat format);

// Owning handles that release through the destroy functions on every path.
struct ReaderDestroyer {
  void operator()(ImageReader* reader) const { DestroyReader(reader); }
};
struct WriterDestroyer {
  void operator()(ImageWriter* writer) const { DestroyWriter(writer); }
};
using ReaderHandle = std::unique_ptr<ImageReader, ReaderDestroyer>;
using WriterHandle = std::unique_ptr<ImageWriter, WriterDestroyer>;

}  // namespace ormo
