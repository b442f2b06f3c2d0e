#pragma once
// Shared test helpers: voxel-type lists as GoogleTest type lists, a fresh temporary directory per
// test, and capture of the standard streams where the printed text is the behaviour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "image3d.h"
#include "voxel_type_lists.h"

namespace ormo_test {

template <class Tuple>
struct ToGTest;
template <class... T>
struct ToGTest<std::tuple<T...>> {
  using type = ::testing::Types<T...>;
};
// ORMO_GTEST_TYPES(ORMO_ALL_VOXEL_TYPES) is the GoogleTest list of the thirteen voxel types.
#define ORMO_GTEST_TYPES(LIST) typename ::ormo_test::ToGTest<ORMO_TYPE_LIST(LIST)>::type

// A directory of its own for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ormo_test_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs f with std::cout (or std::cerr) redirected and returns what it printed.
inline std::string Capture(std::ostream& stream, const std::function<void()>& f) {
  std::ostringstream buf;
  std::streambuf* old = stream.rdbuf(buf.rdbuf());
  try {
    f();
  } catch (...) {
    stream.rdbuf(old);
    throw;
  }
  stream.rdbuf(old);
  return buf.str();
}

// Link tests: keeps the addresses of exported instances alive so that a missing one fails the
// link of the test program. Works for free functions and member pointers alike.
template <class... F>
void KeepAddresses(F... f) {
  static std::tuple<F...> kept;
  [[maybe_unused]] static std::tuple<F...>* volatile sink;
  kept = std::make_tuple(f...);
  sink = &kept;
}

// Asserts that statement throws exactly exception type E with message text.
#define ORMO_EXPECT_THROW_MSG(statement, E, text)                                  \
  do {                                                                             \
    bool ormo_thrown_ = false;                                                     \
    try {                                                                          \
      statement;                                                                   \
    } catch (const E& ormo_e_) {                                                   \
      ormo_thrown_ = true;                                                         \
      EXPECT_EQ(std::string(ormo_e_.GetMessage()), std::string(text));             \
    }                                                                              \
    EXPECT_TRUE(ormo_thrown_) << "expected " #E " from " #statement;               \
  } while (0)

// Whether message is head + <some file path> + " at line " + <decimal line> + tail: the form of
// the assertion reporter's text, checked without pinning the source path or line. The path must
// be relative: a report never carries the folders of the machine that built the library.
inline bool MatchesReportWithSite(const std::string& message, const std::string& head,
                                  const std::string& tail) {
  if (message.size() < head.size() + tail.size() || message.compare(0, head.size(), head) != 0 ||
      message.compare(message.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string middle = message.substr(head.size(), message.size() - head.size() - tail.size());
  static const std::string kAtLine = " at line ";
  const size_t at = middle.rfind(kAtLine);
  if (at == std::string::npos || at == 0 || middle[0] == '/') return false;
  const std::string digits = middle.substr(at + kAtLine.size());
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

// ---- small images from voxel values ------------------------------------------------------------

// An image of size x * y * z whose voxels, in linear order, start with values.
template <class T>
ormo::Image3d<T> ImageOf(size_t x, size_t y, size_t z, const std::vector<T>& values) {
  ormo::Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < values.size(); ++i) img.SetVoxel(i, values[i]);
  return img;
}

// An image of x * y * z voxels drawn uniformly from the integers lo..hi with a fixed seed.
template <class T>
ormo::Image3d<T> RandomIntegerImage(size_t x, size_t y, size_t z, unsigned lo, unsigned hi,
                                    unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<unsigned> value(lo, hi);
  ormo::Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (T& v : img) v = static_cast<T>(value(rng));
  return img;
}

// The voxels of an image in linear order.
template <class T>
std::vector<T> VoxelsOf(const ormo::Image3d<T>& img) {
  return std::vector<T>(img.begin(), img.end());
}

// ---- seeded random images ---------------------------------------------------------------------

// An image of size x * y * z whose voxels are T(d) for d uniform in [lo, hi), seeded.
template <class T>
ormo::Image3d<T> RandomImage(size_t x, size_t y, size_t z, unsigned seed, double lo = 0,
                             double hi = 255) {
  ormo::Image3d<T> img;
  img.MakeRoom(x, y, z);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  for (T& v : img) v = T(d(gen));
  return img;
}

// Whether printed text holds line as one whole line.
inline bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

}  // namespace ormo_test
