/*
 * Implements the library's text, file name, byte order, memory, eigenvalue and slice helpers.
 * Number parsing and fixed-point output run on string streams set to the classic locale, so a
 * client's global locale cannot change the decimal point or the grouping. The buffer byte
 * functions hold the byte order, and the stream forms pass through them. Failures of the directory
 * calls arrive from platform as false plus errno and leave as IOException. The templates are
 * defined here and instantiated explicitly, so a further element type needs its own instantiation
 * line.
 */
#include "toolbox.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <istream>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <utility>

#include "exceptions.h"
#include "platform.h"
#include "rgb.h"
#include "voxel_type_lists.h"

namespace ormo {

namespace {

// The C locale's classification, independent of the locale a client may have set.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

const char* const kSeparators = "/\\";

// Fixed-point text of v with the given number of decimals, always with "." as the point.
std::string FixedText(double v, int decimals) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << std::fixed << std::setprecision(decimals) << v;
  return os.str();
}

// digits with "," between groups of three, counted from the right.
std::string GroupThousands(const std::string& digits) {
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma precedes digit i when the digits still to come are a multiple of three: "1234567"
    // gets one at i = 1 (6 left) and i = 4 (3 left). The test i > 0 keeps "123" from starting with
    // a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// Exactly decimals digits of floor(fraction * 10^decimals), fraction in [0, 1).
std::string FractionDigits(double fraction, unsigned int decimals) {
  std::string digits;
  if (decimals <= 22) {  // 10^22 is the largest power of ten a double holds exactly
    const double scale = std::pow(10.0, static_cast<double>(decimals));
    digits = FixedText(std::floor(fraction * scale), 0);
    // The product can round up to 10^decimals itself; truncation never reaches it.
    if (digits.size() > decimals) return std::string(decimals, '9');
    // The integer text has lost the leading zeros of the fraction: 0.0625 with 2 decimals scales
    // to 6.25, floors to "6" and is padded to "06".
    return std::string(decimals - digits.size(), '0') + digits;
  }
  // Beyond that the scale itself is rounded (and overflows past 10^308). A double's fraction has
  // at most 1074 decimals, so this expansion is exact and cutting it truncates.
  digits = FixedText(fraction, 1100).substr(2);
  if (digits.size() >= decimals) return digits.substr(0, decimals);
  // Past the 1100 digits produced the expansion holds nothing but zeros, so the padding is still
  // exact.
  return digits + std::string(decimals - digits.size(), '0');
}

template <class V>
bool ReadNumber(const std::string& text, V& value) {
  std::istringstream is(text);
  is.imbue(std::locale::classic());
  // A failed extraction also writes to its target (0, or the type's limit on overflow), so the
  // local keeps the caller's value untouched.
  V read{};
  if (!(is >> read)) return false;
  value = read;
  return true;
}

}  // namespace

// ---- Text ----------------------------------------------------------------------------------

std::string itos(int n) { return std::to_string(n); }

bool StrToInt(const std::string& text, int& value) { return ReadNumber(text, value); }
bool StrToFloat(const std::string& text, float& value) { return ReadNumber(text, value); }

void Tokenize(const std::string& text, std::vector<std::string>& tokens,
              const std::string& delimiters) {
  // Alternates between the start of a run and the delimiter that ends it, so ",a,,b," split at ","
  // gives "a" and "b".
  size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    const size_t end = text.find_first_of(delimiters, start);
    tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = text.find_first_not_of(delimiters, end);
  }
}

std::string Trim(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  // For a blank text first has reached the end and the length is 0, which substr accepts at
  // position size().
  return text.substr(first, last - first);
}

std::string AfterLast(const std::string& text, char c) {
  const size_t pos = text.rfind(c);
  return pos == std::string::npos ? std::string() : text.substr(pos + 1);
}

std::string BeforeLast(const std::string& text, char c) {
  const size_t pos = text.rfind(c);
  return pos == std::string::npos ? std::string() : text.substr(0, pos);
}

int cmp_nocase(const std::string& first, const std::string& second) {
  const size_t common = std::min(first.size(), second.size());
  for (size_t i = 0; i < common; ++i) {
    // Signed on every platform, whatever plain char is: byte 0xE9 counts as -23 and sorts before
    // all ASCII characters.
    const auto a = static_cast<signed char>(ToUpper(first[i]));
    const auto b = static_cast<signed char>(ToUpper(second[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  // The sizes are unsigned, so they are subtracted as long long: ("abc", "ab") gives 2 - 3 = -1
  // instead of wrapping.
  return static_cast<int>(static_cast<long long>(second.size()) -
                          static_cast<long long>(first.size()));
}

std::string human_readable(double value, unsigned int decimals) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Working on the magnitude truncates towards zero: -1.99 with one decimal gives "-1.9", whereas
  // the floor of the negative value would start from -2.
  if (value < 0) return "-" + human_readable(-value, decimals);
  const double integer = std::floor(value) + 0.0;  // + 0.0 turns -0 into 0
  // The exact decimal text of the whole part, grouped; arithmetic in groups of 1000 would lose
  // digits above 2^53.
  std::string text = GroupThousands(FixedText(integer, 0));
  // 1234.5 with two decimals becomes "1,234" plus ".50". Subtracting the floor from a non-negative
  // double is exact, so no error enters the fraction here.
  if (decimals != 0) text += "." + FractionDigits(value - integer, decimals);
  return text;
}

std::string human_readable(size_t value) {
  // The cast selects the double overload; whole numbers up to 2^53 pass through it unchanged.
  return human_readable(static_cast<double>(value), 0);
}

// ---- File names --------------------------------------------------------------------------

void GetExtension(const std::string& name, std::string& extension) {
  // Dots and separators are searched together, so the last of them decides: in "dir.old/file" the
  // search stops at the slash, and the dot of the directory is not taken for an extension.
  const size_t pos = name.find_last_of("./\\");
  if (pos != std::string::npos && name[pos] == '.')
    extension = name.substr(pos + 1);
  else
    extension.clear();
}

void GetPath(const std::string& name, std::string& directory) {
  const size_t pos = name.find_last_of(kSeparators);
  if (pos == std::string::npos)
    directory.clear();
  else
    directory = name.substr(0, pos + 1);
}

void SplitFilename(const std::string& name, std::string& directory, std::string& stem,
                   std::string& extension) {
  // Locals first: the outputs may alias name.
  std::string dir, ext;
  GetPath(name, dir);
  GetExtension(name, ext);
  // dir is a prefix of name and ext a suffix behind the last separator, so the subtractions cannot
  // wrap: "a/b.txt" has 7 characters, less 2 for "a/" and 4 for ".txt", which leaves the 1 of "b".
  size_t length = name.size() - dir.size();
  if (!ext.empty()) length -= ext.size() + 1;
  stem = name.substr(dir.size(), length);
  directory = std::move(dir);
  extension = std::move(ext);
}

std::string GetDir() {
  std::string directory;
  if (!platform::CurrentDirectory(directory, 1024))
    throw IOException("GetDir: " + platform::ErrorText(errno));
  return directory;
}

void SetDir(const char* directory) {
  if (!platform::ChangeDirectory(directory))
    throw IOException("SetDir: " + platform::ErrorText(errno));
}

size_t MaskExpand(const char* mask, std::vector<std::string>& files, bool regex) {
  // Cleared before the regex test, so old names are gone even when the exception is thrown.
  files.clear();
  if (regex)
    throw IOException(
        "ormolibs: Support for regular expressions is missing. Enable WITH_REGEX flag and "
        "recompile the ormolibs.");
  if (mask) files.emplace_back(mask);
  return files.size();
}

template <class T>
size_t num_digits(T n, int base) {
  // Checked before the loop: base 1 would never shrink n, and base 0 would divide by zero.
  if (base < 2) throw InternalException("num_digits: The base must be at least 2.");
  if (n == 0) return 1;
  const T b = static_cast<T>(base);
  size_t count = 0;
  // Each division drops the lowest digit: 1000 in base 10 runs through 100, 10, 1 and 0 and counts
  // 4. Zero would not enter the loop, hence its own case above.
  while (n > 0) {
    n /= b;
    ++count;
  }
  return count;
}

template size_t num_digits<int>(int, int);
template size_t num_digits<size_t>(size_t, int);

// ---- Little-endian bytes ------------------------------------------------------------------

std::uint32_t LSBFirstToLong(const unsigned char* buffer) {
  // Each byte is widened before its shift; promoted only to int, a top byte of 128 or more would
  // be shifted into the sign bit. The bytes 78 56 34 12 (hex) give 0x12345678 on a host of either
  // byte order.
  return static_cast<std::uint32_t>(buffer[0]) | static_cast<std::uint32_t>(buffer[1]) << 8 |
         static_cast<std::uint32_t>(buffer[2]) << 16 | static_cast<std::uint32_t>(buffer[3]) << 24;
}

void LongToLSBFirst(unsigned char* buffer, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint16_t LSBFirstToShort(const unsigned char* buffer) {
  return static_cast<std::uint16_t>(buffer[0] | buffer[1] << 8);
}

void ShortToLSBFirst(unsigned char* buffer, std::uint16_t value) {
  buffer[0] = static_cast<unsigned char>(value);
  buffer[1] = static_cast<unsigned char>(value >> 8);
}

std::uint32_t LSBFirstReadLong(std::istream& is) {
  // Zeroed because read leaves the places of missing bytes untouched: a stream that ends after the
  // bytes 5 and 1 gives 5 + 256 = 261.
  char bytes[4] = {0, 0, 0, 0};
  is.read(bytes, 4);
  return LSBFirstToLong(reinterpret_cast<const unsigned char*>(bytes));
}

void LSBFirstWriteLong(std::ostream& os, std::uint32_t value) {
  unsigned char bytes[4];
  LongToLSBFirst(bytes, value);
  os.write(reinterpret_cast<const char*>(bytes), 4);
}

std::uint16_t LSBFirstReadShort(std::istream& is) {
  char bytes[2] = {0, 0};
  is.read(bytes, 2);
  return LSBFirstToShort(reinterpret_cast<const unsigned char*>(bytes));
}

void LSBFirstWriteShort(std::ostream& os, std::uint16_t value) {
  unsigned char bytes[2];
  ShortToLSBFirst(bytes, value);
  os.write(reinterpret_cast<const char*>(bytes), 2);
}

void SetBadIOException(std::basic_ios<char>& stream) {
  // Replaces the stream's previous exception mask. From then on a short read in LSBFirstReadLong
  // or LSBFirstReadShort throws instead of returning a partly zero value.
  stream.exceptions(std::ios_base::eofbit | std::ios_base::failbit | std::ios_base::badbit);
}

// ---- System and memory ----------------------------------------------------------------------

size_t GetNumberOfProcessors() { return platform::ProcessorCount(); }

size_t GetTotalMemory() {
  const size_t total = platform::TotalPhysicalMemory();
  std::cout << "GetTotalMemory: Total memory: " << human_readable(total) << std::endl;
  return total;
}

size_t GetFreeMemory() {
  std::cout << "GetFreeMemory: This code is really VERY slow if compiled as DEBUG.\n"
            << "               As for RELEASE version, it is fine.\n";
  size_t low = 0, high = platform::AvailablePhysicalMemory();
  // Binary search: low - 1 is the largest size granted so far, and sizes above high are ruled out.
  // With 8 bytes available and a limit of 5, the probes 4 (granted), 6 (refused) and 5 (granted)
  // end with low = 6 and high = 5, the answer.
  while (low <= high) {
    const size_t middle = low + (high - low) / 2;
    // volatile: else the compiler may drop the unused malloc/free pair and grant every probe.
    void* volatile block = std::malloc(middle);
    if (block) {
      std::free(block);
      low = middle + 1;
    } else if (middle == 0) {
      break;  // high stays 0; do not wrap below it
    } else {
      high = middle - 1;
    }
  }
  std::cout << "GetFreeMemory: Free memory: " << human_readable(high) << std::endl;
  return high;
}

// ---- Numerics ---------------------------------------------------------------------------------

template <class T>
T DominantEigenValue(T a11, T a12, T a22) {
  const T t = a11 + a22;
  const T d = a11 - a22;
  // r is the distance between the two eigenvalues (t - r) / 2 and (t + r) / 2. As a sum of squares
  // it cannot turn negative under the root. For [[1, 2], [2, -2]], t = -1 and r = 5, so the
  // negative trace selects -3 over 2.
  const T r = std::sqrt(d * d + T(4) * a12 * a12);
  return (t < std::numeric_limits<T>::epsilon() ? t - r : t + r) * T(0.5);
}

template <class T>
T DominantEigenValue(T a11, T a12, T a13, T a22, T a23, T a33) {
  const T third = T(1) / T(3);
  const T sixth = T(0.5) * third;
  // Taking the mean q off the diagonal leaves a matrix of trace zero, whose eigenvalues are 2 * s
  // times the cosines of three angles 120 degrees apart; q is added back at the end. The diagonal
  // 0, 0, 3 gives q = 1, s = 1, r = 1 and the roots 3, 0, 0.
  const T q = (a11 + a22 + a33) * third;
  const T b11 = a11 - q, b22 = a22 - q, b33 = a33 - q;
  const T p = (b11 * b11 + T(2) * a12 * a12 + T(2) * a13 * a13 + b22 * b22 + T(2) * a23 * a23 +
               b33 * b33) *
              sixth;
  const T s = std::sqrt(p);
  const T det = b11 * b22 * b33 + T(2) * a12 * a23 * a13 - a13 * a13 * b22 - a23 * a23 * b11 -
                a12 * a12 * b33;
  const T r = det * T(0.5) / (p * s);
  T c, e;
  // r is the cosine of three times the angle. Rounding can carry it past 1 or -1, where acos has
  // no value, so those cases bypass it.
  if (r > T(-1) && r < T(1)) {
    c = std::cos(std::acos(r) * third);
    // The square root of 3 times the sine of the angle; the angle lies between 0 and 60 degrees,
    // so the positive root is right. -(c + e) and -(c - e) are then twice the other two cosines.
    e = std::sqrt(T(3) - T(3) * c * c);
  } else {
    // At r = -1 the angle of 60 degrees would give c = 1/2; c = -1 with e = 0 yields the same
    // roots in another order, q - 2s once and q + s twice.
    c = r < T(0) ? T(-1) : T(1);  // a NaN ratio (p = 0) takes 1
    e = T(0);
  }
  const T l1 = q + T(2) * s * c;
  const T l2 = q - s * (c + e);
  const T l3 = q - s * (c - e);
  const T x = std::abs(l1) > std::abs(l2) ? l1 : l2;
  return std::abs(x) > std::abs(l3) ? x : l3;
}

#define ORMO_TOOLBOX_EIGEN_(T)                          \
  template T DominantEigenValue<T>(T, T, T);            \
  template T DominantEigenValue<T>(T, T, T, T, T, T);
ORMO_FLOAT_TYPES(ORMO_TOOLBOX_EIGEN_)
#undef ORMO_TOOLBOX_EIGEN_

// ---- Slices -----------------------------------------------------------------------------------

template <class T>
void ReverseColors(size_t width, size_t height, T* data) {
  const size_t n = width * height;
  for (size_t i = 0; i < n; ++i) data[i] = ColorInversion<T>(data[i]);
}

template <class T>
void SwapHoriz(size_t width, size_t height, T* data) {
  for (size_t y = 0; y < height; ++y) {
    T* row = data + width * y;
    // Stops at half the width, since going on would swap the pairs back: width 5 exchanges 0 with
    // 4 and 1 with 3.
    for (size_t x = 0; x < width / 2; ++x) std::swap(row[x], row[width - 1 - x]);
  }
}

template <class T>
void SwapVert(size_t width, size_t height, T* data) {
  // Half the height keeps the two rows distinct, as swap_ranges requires. At height 0 the loop
  // does not run, so height - 1 - y cannot wrap.
  for (size_t y = 0; y < height / 2; ++y)
    std::swap_ranges(data + width * y, data + width * (y + 1), data + width * (height - 1 - y));
}

#define ORMO_TOOLBOX_INVERT_(T) template void ReverseColors<T>(size_t, size_t, T*);
// ColorInversion has no general definition, so a type in this list needs its own specialization in
// rgb.h.
ORMO_INVERTIBLE_TYPES(ORMO_TOOLBOX_INVERT_)
#undef ORMO_TOOLBOX_INVERT_

#define ORMO_TOOLBOX_SWAP_(T)                          \
  template void SwapHoriz<T>(size_t, size_t, T*);      \
  template void SwapVert<T>(size_t, size_t, T*);
ORMO_ALL_VOXEL_TYPES(ORMO_TOOLBOX_SWAP_)
#undef ORMO_TOOLBOX_SWAP_

}  // namespace ormo
