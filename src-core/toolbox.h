#pragma once
// Small helpers of the libraries: text and file names, little-endian bytes, system and memory
// queries, the dominant eigenvalue of small symmetric matrices and in-place slice mirroring.
// Text follows the classification of the default C locale whatever locale the client sets:
// white space is space, \t, \n, \v, \f and \r; only a to z have upper-case forms.
#include <cstddef>
#include <cstdint>
#include <ios>
#include <iosfwd>
#include <string>
#include <vector>

namespace ormo {

// ---- Text ----------------------------------------------------------------------------------

// Decimal text of n ("-" for negative values, no padding).
std::string itos(int n);

// Read one int (one float) as formatted stream input does: leading white space skipped, text
// after the number ignored ("12abc" gives 12). False for an empty, blank or non-numeric text and
// for a number out of range; value is then left unchanged.
bool StrToInt(const std::string& text, int& value);
bool StrToFloat(const std::string& text, float& value);

// Appends to tokens the maximal runs of characters not in delimiters, in order; no empty tokens.
// An empty delimiter set makes a non-empty text one token.
void Tokenize(const std::string& text, std::vector<std::string>& tokens,
              const std::string& delimiters);

// The text without leading and trailing white space.
std::string Trim(const std::string& text);

// What lies after (before) the last c; empty when c does not occur.
std::string AfterLast(const std::string& text, char c);
std::string BeforeLast(const std::string& text, char c);

// Case-insensitive comparison: -1 or 1 at the first differing character (upper-case forms compared
// as signed 8-bit values), otherwise length(second) - length(first). Note that a proper prefix
// therefore compares greater: ("ab", "abc") gives 1.
int cmp_nocase(const std::string& first, const std::string& second);

// The value with "," between groups of three digits of its whole part (floor) and, when decimals
// is not 0, "." and exactly decimals digits of the fraction, truncated: 1.99 with 1 gives "1.9".
// Negative values are written with a leading "-"; infinity and NaN as "inf", "-inf" and "nan".
std::string human_readable(double value, unsigned int decimals);
// The byte count or other size with "," between groups of three digits: 8589934592 gives
// "8,589,934,592".
std::string human_readable(size_t value);

// ---- File names: both / and \ separate directories, the last dot starts the extension ----------

// The text after the last dot of the last name component; empty when that component has no dot.
// "a.tar.gz" gives "gz", ".bashrc" gives "bashrc", "dir.old/file" gives "".
void GetExtension(const std::string& name, std::string& extension);
// Everything up to and including the last separator; empty when there is none.
void GetPath(const std::string& name, std::string& directory);
// directory as GetPath, extension as GetExtension, stem what lies between them without the dot
// of a non-empty extension ("file." keeps its dot in the stem; ".bashrc" has an empty stem).
void SplitFilename(const std::string& name, std::string& directory, std::string& stem,
                   std::string& extension);

// The current working directory; IOException "GetDir: <error text>" when it cannot be read,
// also when it is 1024 characters or longer.
std::string GetDir();
// Changes the current working directory; IOException "SetDir: <error text>" on failure.
void SetDir(const char* directory);

// Empties files and fills it with the names the mask stands for; returns their number. This build
// has no regular expressions: regex = true throws IOException (files stays empty), regex = false
// makes the mask itself the one name. A null mask stands for no file.
size_t MaskExpand(const char* mask, std::vector<std::string>& files, bool regex);

// Number of digits of n in base (1 for 0; 0 for a negative int). T = int, size_t.
// InternalException when base is below 2.
template <class T>
size_t num_digits(T n, int base);

// ---- Little-endian bytes ------------------------------------------------------------------
// The stream forms neither check nor change the stream's state themselves: a short read leaves
// eof/fail set and the bytes that did not arrive read as 0.

std::uint32_t LSBFirstReadLong(std::istream& is);
void LSBFirstWriteLong(std::ostream& os, std::uint32_t value);
std::uint16_t LSBFirstReadShort(std::istream& is);
void LSBFirstWriteShort(std::ostream& os, std::uint16_t value);

// Buffer forms: the caller's buffer holds at least four (two) bytes.
std::uint32_t LSBFirstToLong(const unsigned char* buffer);
void LongToLSBFirst(unsigned char* buffer, std::uint32_t value);
std::uint16_t LSBFirstToShort(const unsigned char* buffer);
void ShortToLSBFirst(unsigned char* buffer, std::uint16_t value);

// Makes the stream throw std::ios_base::failure whenever eof, fail or bad becomes set (at once if
// one already is).
void SetBadIOException(std::basic_ios<char>& stream);

// ---- System and memory ----------------------------------------------------------------------

// Number of processors online (at least 1).
size_t GetNumberOfProcessors();
// Total physical memory in bytes; writes "GetTotalMemory: Total memory: <bytes>" to stdout.
size_t GetTotalMemory();
// The largest block malloc grants now, at most the available physical memory, found by trial
// allocations freed at once (slow; other threads' allocations may fail meanwhile). Writes a
// warning of two lines and "GetFreeMemory: Free memory: <bytes>" to stdout.
size_t GetFreeMemory();

// ---- Numerics ---------------------------------------------------------------------------------

// Eigenvalue of larger magnitude, with its sign, of [[a11, a12], [a12, a22]]; for a trace in
// [0, epsilon) the smaller one. Computed in T = float, double.
template <class T>
T DominantEigenValue(T a11, T a12, T a22);
// Eigenvalue of largest magnitude, with its sign, of the symmetric 3x3 matrix given by its upper
// triangle (closed trigonometric form; ties go to the later root). T = float, double.
template <class T>
T DominantEigenValue(T a11, T a12, T a13, T a22, T a23, T a33);

// ---- Slices: width x height values, x fastest; data must hold them all ------------------------

// Replaces each value by its ColorInversion. T = unsigned char, unsigned short, float, the two
// RGB types and bool.
template <class T>
void ReverseColors(size_t width, size_t height, T* data);
// Mirrors left to right (the middle column of an odd width stays). All thirteen voxel types.
template <class T>
void SwapHoriz(size_t width, size_t height, T* data);
// Mirrors top to bottom (the middle row of an odd height stays). All thirteen voxel types.
template <class T>
void SwapVert(size_t width, size_t height, T* data);

}  // namespace ormo
