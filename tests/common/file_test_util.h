#pragma once
// Helpers of the file-codec tests: small patterned images, file bytes, directory listings,
// numbered slice names, open-descriptor counts, saving and loading without the progress
// lines of ReadImage and SaveImage, what reaches file descriptor 2 below the streams, a
// file-size limit that stands in for a full disk, and reads in a child process that report
// the memory they took.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <random>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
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

// What f wrote to file descriptor 2 below std::cerr: C's stderr, or any write(2, ...) of a
// codec. std::cerr itself stays as it is, parked or not.
inline std::string WrittenToFd2(const std::function<void()>& f) {
  std::FILE* sink = std::tmpfile();
  if (!sink) throw std::runtime_error("tmpfile failed");
  std::cerr.flush();
  std::fflush(stderr);
  const int saved = dup(2);
  if (saved < 0 || dup2(fileno(sink), 2) < 0) {
    std::fclose(sink);
    throw std::runtime_error("cannot redirect file descriptor 2");
  }
  auto restore = [&] {
    std::cerr.flush();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
  };
  try {
    f();
  } catch (...) {
    restore();
    std::fclose(sink);
    throw;
  }
  restore();
  std::string text;
  char buffer[512];
  std::rewind(sink);
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, sink)) > 0;) text.append(buffer, n);
  std::fclose(sink);
  return text;
}

// Parks std::cerr as the README shows (a stream without a buffer drops what is written to it)
// while it lives.
class ParkedCerr {
 public:
  ParkedCerr() : old_(std::cerr.rdbuf(nullptr)) {}
  ~ParkedCerr() { std::cerr.rdbuf(old_); }
  ParkedCerr(const ParkedCerr&) = delete;
  ParkedCerr& operator=(const ParkedCerr&) = delete;

 private:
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

// A size in KiB from /proc/self/status ("VmRSS:", "VmSize:", ...), or -1.
inline long StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

// Resident memory of this process in KiB: the current size, or the peak (VmHWM).
inline long ResidentKiB(bool peak) { return StatusKiB(peak ? "VmHWM:" : "VmRSS:"); }

// What f did in a child process: the text it returned, how much resident memory it added at
// its peak, and how long it took.
struct ChildRun {
  bool finished = false;  // the child came back (no crash, no signal)
  std::string text;
  long addedKiB = -1;
  double seconds = 0;
};

// Runs f in a child process, so that its peak resident size is its own.
inline ChildRun RunInChild(const std::function<std::string()>& f) {
  std::fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    const long before = ResidentKiB(false);
    std::string text;
    try {
      text = f();
    } catch (...) {
      text = "unexpected exception";
    }
    const std::string report = std::to_string(ResidentKiB(true) - before) + "\n" + text;
    if (write(fds[1], report.data(), report.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ChildRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const size_t eol = report.find('\n');
  if (run.finished && eol != std::string::npos) {
    run.addedKiB = std::atol(report.substr(0, eol).c_str());
    run.text = report.substr(eol + 1);
  }
  return run;
}

// Reads path as Image3d<T> in a child process; the text is the IOException's message, or
// "read".
template <class T>
ChildRun ReadInChild(const std::string& path) {
  return RunInChild([path] {
    try {
      LoadQuietly<T>(path);
      return std::string("read");
    } catch (const ormo::IOException& e) {
      return e.GetMessage();
    }
  });
}

// A hostile file's read: refused with message, without a large allocation, and at once (the
// time limit only guards against a hang; refusals take milliseconds).
inline void ExpectQuickRefusal(const ChildRun& run, const std::string& message) {
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.text, message);
  EXPECT_LT(run.addedKiB, 64 * 1024);
  EXPECT_LT(run.seconds, 10.0);
}

}  // namespace ormo_test
