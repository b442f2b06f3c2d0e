#include "io/jpeg_io.h"

// jpeglib.h needs the declarations of stdio.h (FILE, size_t) before it.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h: its message list depends on the configuration that jpeglib.h includes.
#include <jerror.h>

#include "exceptions.h"

namespace ormo {

namespace {

const char* const kComplexRefused = "ormolib: JPEG format does not support handling complex data";
const char* const kBufferUnlikeFile =
    "JPEGReader::LoadImageData: voxel type does not match the file.";

static_assert(sizeof(RGB_generic<unsigned char>) == 3 && sizeof(JSAMPLE) == 1,
              "colour voxels must match the packed samples of a JPEG row");

// libjpeg reports fatal errors through error_exit, which must not return. Ours jumps back to
// the setjmp of Guarded below; the only frames it skips are libjpeg's, this callback's and the
// step lambda's, none of which holds an object with a destructor.
struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg's err pointer is this struct
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 64];
  void (*standardEmit)(j_common_ptr, int);
};

ErrorManager& ManagerOf(j_common_ptr info) { return *reinterpret_cast<ErrorManager*>(info->err); }

void ExitToCaller(j_common_ptr info) {
  ErrorManager& err = ManagerOf(info);
  (*info->err->format_message)(info, err.message);
  std::longjmp(err.jump, 1);
}

// libjpeg's line (a warning, or a trace line were tracing on) in its own words, written to
// std::cerr so that whoever parks that stream silences it: libjpeg's own output_message prints
// with C's stdio. Nothing may be thrown back into libjpeg's frames, so a failed write is dropped.
void SayThroughCerr(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  try {
    std::cerr << std::string(text) + "\n" << std::flush;
  } catch (...) {
  }
}

// Warnings after which libjpeg goes on with made-up voxels: a truncated file or damaged entropy
// data. They end the load like errors; libjpeg's emit_message says the others (the first only,
// as it does) through SayThroughCerr.
bool InventsVoxels(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION: return true;
    default: return false;
  }
}

void EmitMessage(j_common_ptr info, int level) {
  if (level < 0 && InventsVoxels(info->err->msg_code)) ExitToCaller(info);
  ManagerOf(info).standardEmit(info, level);
}

// Progressive files of many scans cost a pass over the coefficients per scan: far more scans
// than any encoder writes (libjpeg's scripts use up to 10, optimising encoders a few dozen) are
// refused rather than decoded for minutes.
constexpr int kMaxScans = 512;

// Blocks an arithmetic-coded file may declare whatever its size (see CheckDeclaredSize).
constexpr uint64_t kArithmeticBlocks = uint64_t{1} << 20;

void WatchScans(j_common_ptr info) {
  if (!info->is_decompressor ||
      reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxScans)
    return;
  ErrorManager& err = ManagerOf(info);
  std::snprintf(err.message, sizeof err.message, "JPEG: the file holds more than %d scans.",
                kMaxScans);
  std::longjmp(err.jump, 1);
}

jpeg_error_mgr* InstallErrorManager(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.standardEmit = err.pub.emit_message;
  err.pub.error_exit = ExitToCaller;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = SayThroughCerr;
  return &err.pub;
}

// Runs step (libjpeg calls and plain copies only) with libjpeg's errors returning here: false
// when libjpeg failed, its message then in err.message. Nothing here may need a destructor.
template <class Step>
bool Guarded(ErrorManager& err, Step& step) {
  if (setjmp(err.jump) != 0) return false;
  step();
  return true;
}

template <class Step>
void Run(ErrorManager& err, Step step) {
  if (!Guarded(err, step)) throw IOException(err.message);
}

// The bytes of an open file from its start, read in chunks by descriptor, so that libjpeg's
// position in the stream stays where it is.
class FileBytes {
 public:
  explicit FileBytes(int fd) : fd_(fd) {}
  int Next() {
    if (at_ == end_) {
      const ssize_t n = pread(fd_, buffer_, sizeof buffer_, static_cast<off_t>(offset_));
      if (n <= 0) return -1;
      offset_ += static_cast<uint64_t>(n);
      at_ = 0;
      end_ = static_cast<size_t>(n);
    }
    return buffer_[at_++];
  }
  // Skips n bytes; false when the file ends first.
  bool Skip(uint64_t n) {
    const uint64_t here = end_ - at_;
    if (n <= here) {
      at_ += static_cast<size_t>(n);
      return true;
    }
    offset_ += n - here;
    at_ = end_ = 0;
    if (Next() < 0) return false;
    --at_;
    return true;
  }

 private:
  int fd_;
  uint64_t offset_ = 0;
  size_t at_ = 0, end_ = 0;
  unsigned char buffer_[1 << 16];
};

// What the scans of a file hold: their entropy-coded bytes (a stuffed 0xFF 0x00 counted once,
// restart markers and fill bytes not at all), so that comment, application and other padding
// segments justify no blocks; and whether every scan's MCU is one libjpeg decodes (it refuses
// an interleaved scan of more than D_MAX_BLOCKS_IN_MCU blocks only when it starts the scan).
struct ScanBytes {
  uint64_t entropy = 0;
  bool mcusFit = true;
};

ScanBytes CountScanBytes(int fd, const jpeg_decompress_struct& info) {
  ScanBytes scans;
  FileBytes in(fd);
  auto word = [&in] {
    const int hi = in.Next(), lo = in.Next();
    return hi < 0 || lo < 0 ? -1 : hi << 8 | lo;
  };
  int marker = -1;  // a marker found at the end of a scan, not yet handled
  for (;;) {
    if (marker < 0) {
      int c = in.Next();
      while (c >= 0 && c != 0xFF) c = in.Next();  // bytes outside segments, skipped as libjpeg does
      while (c == 0xFF) c = in.Next();
      marker = c;
    }
    const int m = marker;
    marker = -1;
    if (m < 0 || m == JPEG_EOI) break;
    if (m == 0x00 || m == 0x01 || m == 0xD8 || (m >= JPEG_RST0 && m <= JPEG_RST0 + 7)) continue;
    const int length = word();
    if (length < 2) break;
    if (m != 0xDA) {  // SOS
      if (!in.Skip(static_cast<uint64_t>(length) - 2)) break;
      continue;
    }
    const int components = in.Next();
    if (components < 0) break;
    int blocks = 0;
    std::vector<int> named;
    for (int i = 0; i < components; ++i) {
      int id = in.Next();
      if (id < 0 || in.Next() < 0) return scans;
      // An id named again in the scan stands, as libjpeg takes it, for the one after the
      // largest named so far: some writers give every component the same id.
      if (std::find(named.begin(), named.end(), id) != named.end())
        id = *std::max_element(named.begin(), named.end()) + 1;
      named.push_back(id);
      for (int c = 0; c < info.num_components; ++c)
        if (info.comp_info[c].component_id == id) {
          blocks += info.comp_info[c].h_samp_factor * info.comp_info[c].v_samp_factor;
          break;
        }
    }
    if (components > 1 && blocks > D_MAX_BLOCKS_IN_MCU) scans.mcusFit = false;
    if (length < 3 + 2 * components || !in.Skip(static_cast<uint64_t>(length - 3 - 2 * components)))
      break;
    bool more = true;
    while (more) {
      const int b = in.Next();
      if (b != 0xFF) {
        if (b < 0) return scans;
        ++scans.entropy;
        continue;
      }
      int next = in.Next();
      while (next == 0xFF) next = in.Next();
      if (next < 0) return scans;
      if (next == 0x00) {
        ++scans.entropy;
      } else if (next < JPEG_RST0 || next > JPEG_RST0 + 7) {
        marker = next;  // the end of the scan
        more = false;
      }
    }
  }
  return scans;
}

// Whether libjpeg can upsample every component: it handles only whole ratios of the largest
// sampling factors, and refuses others when decompression starts.
bool SamplingIsWhole(const jpeg_decompress_struct& info) {
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    if (comp.h_samp_factor <= 0 || comp.v_samp_factor <= 0 ||
        info.max_h_samp_factor % comp.h_samp_factor != 0 ||
        info.max_v_samp_factor % comp.v_samp_factor != 0)
      return false;
  }
  return true;
}

// The file's own colour space, as libjpeg takes it from its markers and components.
std::string ColourSpaceName(const jpeg_decompress_struct& info) {
  switch (info.jpeg_color_space) {
    case JCS_CMYK: return "CMYK";
    case JCS_YCCK: return "YCCK";
    default: return "unknown (" + std::to_string(info.num_components) + " components)";
  }
}

}  // namespace

namespace detail {

void FileCloser::operator()(std::FILE* file) const { std::fclose(file); }

// Value-initialised, so the library objects start zero-filled: destroying one that was never
// created (or already destroyed) is then a no-op of libjpeg's.
struct JpegDecoder {
  jpeg_decompress_struct info;
  ErrorManager err;
  jpeg_progress_mgr progress;
};

struct JpegEncoder {
  jpeg_compress_struct info;
  ErrorManager err;
  bool ready;  // set up by SaveImageInfo, not yet started by SaveImageData
};

// Destroying reports no error; should libjpeg still raise one, it lands here and is dropped,
// since a destructor cannot throw.
void JpegDecoderDeleter::operator()(JpegDecoder* decoder) const {
  auto destroy = [decoder] { jpeg_destroy_decompress(&decoder->info); };
  Guarded(decoder->err, destroy);
  delete decoder;
}

void JpegEncoderDeleter::operator()(JpegEncoder* encoder) const {
  auto destroy = [encoder] { jpeg_destroy_compress(&encoder->info); };
  Guarded(encoder->err, destroy);
  delete encoder;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Reader

JPEGReader::JPEGReader(const char* name) : ImageReader(name, nullptr) {
  file_.reset(std::fopen(header.fileName.c_str(), "rb"));
  if (!file_) throw IOException("JPEG: Unable to open " + header.fileName + ".");
  decoder_.reset(new detail::JpegDecoder());
  detail::JpegDecoder& d = *decoder_;
  d.info.err = InstallErrorManager(d.err);
  std::FILE* file = file_.get();
  Run(d.err, [&d, file] {
    jpeg_create_decompress(&d.info);
    jpeg_stdio_src(&d.info, file);
  });
  d.progress.progress_monitor = WatchScans;
  d.info.progress = &d.progress;
}

JPEGReader::~JPEGReader() = default;

void JPEGReader::LoadImageInfo() {
  detail::JpegDecoder& d = *decoder_;
  int result = 0;
  Run(d.err, [&d, &result] { result = jpeg_read_header(&d.info, TRUE); });
  if (result != JPEG_HEADER_OK) throw IOException("JPEG: Unable to read JPEG header.");
  switch (d.info.out_color_space) {
    case JCS_RGB: header.voxelType = IMG_RGB; break;
    case JCS_GRAYSCALE: header.voxelType = IMG_GRAY8; break;
    // No voxel type holds the others: refused here, naming what the file holds, rather than
    // passed on as a file of no voxel type.
    default:
      throw IOException("JPEG: " + header.fileName + " is in the colour space " +
                        ColourSpaceName(d.info) + "; only grey and RGB files are read.");
  }
  CheckDeclaredSize();
  header.size = Vector3d<size_t>(d.info.image_width, d.info.image_height, 1);
}

// Refuses, before the caller sizes an image from it, a declared size that the file cannot hold,
// and a frame whose sampling or scans libjpeg would refuse only once decompression starts.
// Huffman coding spends at least one bit on every 8 x 8 block of every component (a block's DC
// code at least, in a baseline scan or a progressive DC scan), so scans of n entropy-coded
// bytes hold at most 8 n blocks; real files need about two bits per block even when flat (a
// flat 4000 x 3000 grey image written with optimised tables or progressively takes about 4
// blocks per byte). Only scan bytes count: comment, application and other segments may pad a
// file to any size without coding a block. Arithmetic coding adapts to far below a bit per
// block (a flat image of any size takes about 130 bytes), so no ratio tells a real file from a
// hostile one: such files may declare the Huffman bound or 2^20 blocks (64 Mi samples: a
// 8192 x 8192 grey image), whichever is more, so that a small file costs at most that much.
// libjpeg's own buffers are then capped at what this image needs (its whole-image coefficient
// buffer, 128 bytes per block, and some working room), so no marker makes it allocate more.
void JPEGReader::CheckDeclaredSize() {
  detail::JpegDecoder& d = *decoder_;
  const std::string refusal = "JPEG: Unable to read " + header.fileName + ".";
  if (!SamplingIsWhole(d.info)) throw IOException(refusal);
  const ScanBytes scans = CountScanBytes(fileno(file_.get()), d.info);
  if (!scans.mcusFit) throw IOException(refusal);
  uint64_t blocks = 0;
  for (int c = 0; c < d.info.num_components; ++c)
    blocks += static_cast<uint64_t>(d.info.comp_info[c].width_in_blocks) *
              d.info.comp_info[c].height_in_blocks;
  uint64_t allowed = 8 * scans.entropy;
  if (d.info.arith_code && allowed < kArithmeticBlocks) allowed = kArithmeticBlocks;
  if (blocks > allowed) throw IOException(refusal);
  // Row buffers of up to four components, sampling factors and colour conversion: a generous
  // 4 KiB per column.
  const uint64_t rowRoom = (static_cast<uint64_t>(d.info.image_width) + 64) * 4096;
  d.info.mem->max_memory_to_use =
      static_cast<long>(blocks * sizeof(JBLOCK) + rowRoom + (uint64_t{32} << 20));
}

// Decodes the whole image row by row into data, which holds width x height voxels of T.
template <class T>
void JPEGReader::ReadRows(T* data, ImgVoxelType type) {
  if (header.voxelType == IMG_NOTYPE || header.voxelType != type)
    throw IOException(kBufferUnlikeFile);
  detail::JpegDecoder& d = *decoder_;
  // Only a suspending data source returns FALSE or no row; the file source never does.
  bool stalled = false;
  Run(d.err, [&d, &stalled] { stalled = !jpeg_start_decompress(&d.info); });
  if (stalled) throw IOException("JPEG: Unable to read " + header.fileName + ".");
  if (d.info.output_width != d.info.image_width || d.info.output_height != d.info.image_height)
    throw IOException("JPEG: Output and image dimensions do not match!");
  if (static_cast<size_t>(d.info.output_components) != sizeof(T))
    throw IOException(kBufferUnlikeFile);
  unsigned char* out = reinterpret_cast<unsigned char*>(data);
  Run(d.err, [&d, &stalled, out]() mutable {
    const JDIMENSION rowSamples = d.info.output_width * d.info.output_components;
    JSAMPARRAY row = (*d.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d.info),
                                                 JPOOL_IMAGE, rowSamples, 1);
    while (d.info.output_scanline < d.info.output_height) {
      if (jpeg_read_scanlines(&d.info, row, 1) != 1) {
        stalled = true;
        return;
      }
      std::memcpy(out, row[0], rowSamples);
      out += rowSamples;
    }
    stalled = !jpeg_finish_decompress(&d.info);
  });
  if (stalled) throw IOException("JPEG: Unable to read " + header.fileName + ".");
}

void JPEGReader::LoadImageData(std::complex<double>*) { throw IOException(kComplexRefused); }
void JPEGReader::LoadImageData(std::complex<float>*) { throw IOException(kComplexRefused); }
void JPEGReader::LoadImageData(RGB_generic<unsigned short>* data) { ReadRows(data, IMG_RGB16); }
void JPEGReader::LoadImageData(unsigned short* data) { ReadRows(data, IMG_GRAY16); }
void JPEGReader::LoadImageData(RGB_generic<unsigned char>* data) { ReadRows(data, IMG_RGB); }
void JPEGReader::LoadImageData(bool* data) { ReadRows(data, IMG_BINARY); }
void JPEGReader::LoadImageData(unsigned char* data) { ReadRows(data, IMG_GRAY8); }

// ---------------------------------------------------------------------------------------------
// Writer

JPEGWriter::JPEGWriter(const char* name) : ImageWriter(name, nullptr), pending_(header.fileName) {
  if (pending_.Created()) file_.reset(std::fopen(pending_.Path().c_str(), "wb"));
  if (!file_) throw IOException("JPEG: Unable to create " + header.fileName + ".");
}

JPEGWriter::~JPEGWriter() = default;

void JPEGWriter::WriteFailure() const {
  throw IOException("JPEG: Unable to write " + header.fileName + ".");
}

void JPEGWriter::CommitFiles() {
  if (!pending_.Commit()) WriteFailure();
}

void JPEGWriter::SaveImageInfo() {
  J_COLOR_SPACE space = JCS_GRAYSCALE;
  int components = 1;
  switch (header.voxelType) {
    case IMG_BINARY:
    case IMG_GRAY8: break;
    case IMG_RGB: space = JCS_RGB; components = 3; break;
    default: throw IOException("JPEGWriter::SaveImageInfo: Unknown voxel type.");
  }
  // Sides beyond libjpeg's limit would be cut to its 32-bit dimensions before it could refuse.
  const size_t w = header.size.x, h = header.size.y;
  if (w == 0 || h == 0 || w > JPEG_MAX_DIMENSION || h > JPEG_MAX_DIMENSION)
    throw IOException("JPEGWriter::SaveImageInfo: image size cannot be stored in a JPEG file.");
  if (!file_) WriteFailure();  // the file is complete and closed

  encoder_.reset(new detail::JpegEncoder());
  detail::JpegEncoder& e = *encoder_;
  e.info.err = InstallErrorManager(e.err);
  std::FILE* file = file_.get();
  Run(e.err, [&e, file, w, h, space, components] {
    jpeg_create_compress(&e.info);
    jpeg_stdio_dest(&e.info, file);
    e.info.image_width = static_cast<JDIMENSION>(w);
    e.info.image_height = static_cast<JDIMENSION>(h);
    e.info.input_components = components;
    e.info.in_color_space = space;
    jpeg_set_defaults(&e.info);
  });
  e.ready = true;
}

// Refuses, before anything is written, a buffer type other than the header's and a call
// without a set-up compressor.
void JPEGWriter::CheckData(ImgVoxelType type) const {
  if (!encoder_ || !encoder_->ready)
    throw IOException("JPEGWriter::SaveImageData: the header has not been written.");
  if (header.voxelType != type)
    throw IOException("JPEGWriter::SaveImageData: voxel type does not match the header.");
}

// Compresses size y rows; rowAt(y) gives the samples of row y. The compressor is released and
// the file closed once it is complete, which then replaces the target; on a failure the
// destructor releases them.
template <class Row>
void JPEGWriter::WriteRows(Row rowAt) {
  detail::JpegEncoder& e = *encoder_;
  e.ready = false;
  // Only a suspending destination takes no row; the file destination never does.
  bool stalled = false;
  Run(e.err, [&e, &rowAt, &stalled] {
    jpeg_start_compress(&e.info, TRUE);
    for (JDIMENSION y = 0; y < e.info.image_height; ++y) {
      JSAMPROW row = rowAt(y);
      if (jpeg_write_scanlines(&e.info, &row, 1) != 1) {
        stalled = true;
        return;
      }
    }
    jpeg_finish_compress(&e.info);
  });
  if (stalled) WriteFailure();
  encoder_.reset();
  if (std::fclose(file_.release()) != 0) WriteFailure();
  if (!holdCommit) CommitFiles();
}

void JPEGWriter::SaveImageData(const std::complex<double>*) { throw IOException(kComplexRefused); }
void JPEGWriter::SaveImageData(const std::complex<float>*) { throw IOException(kComplexRefused); }
void JPEGWriter::SaveImageData(const RGB_generic<unsigned short>*) { CheckData(IMG_RGB16); }
void JPEGWriter::SaveImageData(const unsigned short*) { CheckData(IMG_GRAY16); }

void JPEGWriter::SaveImageData(const RGB_generic<unsigned char>* data) {
  CheckData(IMG_RGB);
  const size_t w = header.size.x;
  // libjpeg only reads the rows it is handed.
  JSAMPLE* samples = const_cast<JSAMPLE*>(reinterpret_cast<const JSAMPLE*>(data));
  WriteRows([samples, w](JDIMENSION y) { return samples + 3 * w * y; });
}

void JPEGWriter::SaveImageData(const unsigned char* data) {
  CheckData(IMG_GRAY8);
  const size_t w = header.size.x;
  JSAMPLE* samples = const_cast<JSAMPLE*>(data);
  WriteRows([samples, w](JDIMENSION y) { return samples + w * y; });
}

void JPEGWriter::SaveImageData(const bool* data) {
  CheckData(IMG_BINARY);
  const size_t w = header.size.x;
  std::vector<JSAMPLE> row(w);
  JSAMPLE* buffer = row.data();
  WriteRows([data, buffer, w](JDIMENSION y) {
    const bool* in = data + w * y;
    for (size_t x = 0; x < w; ++x) buffer[x] = in[x] ? 1 : 0;
    return buffer;
  });
}

}  // namespace ormo
