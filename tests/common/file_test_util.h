#pragma once
// Helpers of the file-codec tests: small patterned images, file bytes, directory listings,
// numbered slice names, open-descriptor counts, saving and loading without the progress
// lines of ReadImage and SaveImage, and a file-size limit that stands in for a full disk.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <random>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "io/file_formats.h"
#include "image3d.h"

namespace ormo_test {

// An image of size x * y * z whose voxels differ along every axis (values wrap in 8 bits).
// Voxel types without a simple pattern keep their value-initialised voxels.
template <class T>
ormo::Image3d<T> Pattern(size_t x, size_t y, size_t z) {
  ormo::Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    const size_t v = 3 * (i % x) + 7 * (i / x % y) + 41 * (i / (x * y)) + 1;
    if constexpr (std::is_same_v<T, bool>) {
      img.SetVoxel(i, (v / 2) % 2 == 1);
    } else if constexpr (std::is_same_v<T, ormo::RGB_generic<unsigned char>> ||
                         std::is_same_v<T, ormo::RGB_generic<unsigned short>>) {
      using C = decltype(T().r);
      img.SetVoxel(i, T(static_cast<C>(v % 256), static_cast<C>((2 * v + 30) % 256),
                        static_cast<C>((255 - v % 256))));
    } else if constexpr (std::is_arithmetic_v<T>) {
      img.SetVoxel(i, static_cast<T>(v % 256));
    }
  }
  return img;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names of the entries of a directory, sorted.
inline std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline size_t OpenFileCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Swallows what is written to std::cerr while it lives (progress lines, codec diagnostics).
class QuietCerr {
 public:
  QuietCerr() : old_(std::cerr.rdbuf(sink_.rdbuf())) {}
  ~QuietCerr() { std::cerr.rdbuf(old_); }
  QuietCerr(const QuietCerr&) = delete;
  QuietCerr& operator=(const QuietCerr&) = delete;

 private:
  std::ostringstream sink_;
  std::streambuf* old_;
};

// SaveImage and the file constructor without their progress lines.
template <class T>
void SaveQuietly(const ormo::Image3d<T>& img, const std::string& path,
                 ormo::FileFormat format = ormo::IMG_NO_FORMAT) {
  QuietCerr quiet;
  img.SaveImage(path.c_str(), format);
}

template <class T>
ormo::Image3d<T> LoadQuietly(const std::string& path) {
  QuietCerr quiet;
  return ormo::Image3d<T>(path.c_str());
}

// stem_0<ext> ... stem_<n-1><ext>, the index padded with zeros to digits.
inline std::vector<std::string> NumberedNames(const std::string& stem, size_t n, size_t digits,
                                              const std::string& ext) {
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) {
    const std::string index = std::to_string(i);
    names.push_back(stem + "_" + std::string(digits - index.size(), '0') + index + ext);
  }
  return names;
}

// Runs f while no file may grow beyond bytes: writes past the limit fail as on a full disk
// (SIGXFSZ ignored, so they return an error instead of ending the process).
inline void WithFileSizeLimit(rlim_t bytes, const std::function<void()>& f) {
  rlimit old{};
  if (getrlimit(RLIMIT_FSIZE, &old) != 0) throw std::runtime_error("getrlimit failed");
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit limited = old;
  limited.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limited) != 0) throw std::runtime_error("setrlimit failed");
  auto restore = [&] {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
  };
  try {
    f();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// An image of random voxels (seeded), which no codec compresses much.
template <class T>
ormo::Image3d<T> Noise(size_t x, size_t y, size_t z, unsigned seed) {
  static_assert(!std::is_same_v<T, bool>, "every byte pattern must be a voxel value");
  ormo::Image3d<T> img;
  img.MakeRoom(x, y, z);
  std::mt19937 gen(seed);
  auto* bytes = reinterpret_cast<unsigned char*>(img.GetFirstVoxelAddr());
  for (size_t i = 0; i < img.GetImageSize() * sizeof(T); ++i)
    bytes[i] = static_cast<unsigned char>(gen());
  return img;
}

}  // namespace ormo_test
