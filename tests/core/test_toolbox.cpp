/*
 * Checks a set of free functions for file names, numbers, text, the current directory, byte order,
 * image slices, eigenvalues and system figures against literal results or ones computed
 * independently. Most tests walk a table of inputs and preset their outputs with stale text or
 * guard values, so an output left unset or a write past the end shows up. Typed suites repeat the
 * slice and eigenvalue checks for each element type in a macro list. The current directory is
 * state of the whole process, so a fixture saves and restores it, and one memory test sets its
 * address limit in a child process for the same reason. The last test takes the addresses of
 * template instances, which makes the linker prove that they exist.
 */
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exceptions.h"
#include "file_test_util.h"
#include "rgb.h"
#include "sanitizer.h"
#include "test_util.h"
#include "toolbox.h"
#include "vector3d.h"
#include "voxel_type_lists.h"

#if ORMO_TEST_ASAN
// GetFreeMemory probes with allocations of up to all available memory; the address sanitizer
// writes shadow memory for each, which takes minutes for tens of gigabytes. A cap on single
// allocations (refused ones return null) keeps the probe to a second.
extern "C" const char* __asan_default_options() {
  // The sanitizer runtime looks this hook up by its plain name at start-up, hence the C linkage.
  // With the second option a refused request comes back as null instead of ending the process.
  return "max_allocation_size_mb=256:allocator_may_return_null=1";
}
#endif

using namespace ormo;
using ormo_test::Capture;
using ormo_test::TempDir;

namespace {

using Strings = std::vector<std::string>;

// ---- File names -----------------------------------------------------------------------------

struct FileNameCase {
  // The directory keeps its trailing separator and the extension comes without its dot, so the
  // parts can be joined again without guessing which separator was used.
  std::string name, directory, stem, extension;
};

// Both slash and backslash end the directory, and a dot before the last separator belongs to the
// directory: "dir.old/file" has no extension. A leading dot starts an extension and leaves the
// stem empty, while a final dot with nothing after it stays in the stem, as in "file." and ".".
const FileNameCase kFileNames[] = {
    {"data/stack.tif", "data/", "stack", "tif"},
    {"stack", "", "stack", ""},
    {"a.tar.gz", "", "a.tar", "gz"},
    {"dir.old/file", "dir.old/", "file", ""},
    {"a.b/c", "a.b/", "c", ""},
    {".bashrc", "", "", "bashrc"},
    {"dir/.hidden", "dir/", "", "hidden"},
    {"file.", "", "file.", ""},
    {"x\\y.TIF", "x\\", "y", "TIF"},
    {"C:\\data/sub\\img.ormo", "C:\\data/sub\\", "img", "ormo"},
    {"dir.d\\name", "dir.d\\", "name", ""},
    {"dir/", "dir/", "", ""},
    {"/", "/", "", ""},
    {".", "", ".", ""},
    {"", "", "", ""},
};

TEST(FileNames, SplitIntoDirectoryStemAndExtension) {
  for (const auto& c : kFileNames) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    // Outputs start with stale text: every function replaces it.
    std::string dir = "stale", stem = "stale", ext = "stale";
    SplitFilename(c.name, dir, stem, ext);
    EXPECT_EQ(dir, c.directory);
    EXPECT_EQ(stem, c.stem);
    EXPECT_EQ(ext, c.extension);
    // Nothing may be lost in the split: "a.tar.gz" gives "" + "a.tar" + ".gz". No dot is added for
    // an empty extension, because a final dot is already part of the stem.
    EXPECT_EQ(dir + stem + (ext.empty() ? "" : "." + ext), c.name);

    // The single-part functions have to agree with SplitFilename on the same name, odd cases
    // included.
    std::string only_ext = "stale", only_dir = "stale";
    GetExtension(c.name, only_ext);
    GetPath(c.name, only_dir);
    EXPECT_EQ(only_ext, c.extension);
    EXPECT_EQ(only_dir, c.directory);
  }
}

TEST(MaskExpand, WithoutRegexTheMaskIsTheOnlyName) {
  Strings files = {"old1", "old2"};
  // Without the regex flag the star has no meaning: the mask is stored as it stands, replaces the
  // old entries and counts as one name.
  EXPECT_EQ(MaskExpand("slice*.tif", files, false), 1u);
  EXPECT_EQ(files, Strings{"slice*.tif"});

  files = {"old"};
  // A null mask is accepted and means no names, yet the old entries still go.
  EXPECT_EQ(MaskExpand(nullptr, files, false), 0u);
  EXPECT_TRUE(files.empty());
}

TEST(MaskExpand, RegexRequestThrowsAndLeavesTheListEmpty) {
  Strings files = {"old1", "old2"};
  // The old entries are gone even though the call fails, so a caller that catches the exception
  // cannot go on using its previous list.
  ORMO_EXPECT_THROW_MSG(MaskExpand("dir/slice.*\\.tif", files, true), IOException,
                        "ormolibs: Support for regular expressions is missing. Enable WITH_REGEX "
                        "flag and recompile the ormolibs.");
  EXPECT_TRUE(files.empty());
}

// ---- Numbers as text ----------------------------------------------------------------------

TEST(NumDigits, CountsDigitsInTheBase) {
  struct Case {
    long long n;
    int base;
    size_t digits;
  };
  // Zero counts as one digit in each base tried and negative numbers as none. For the others the
  // digits are those of the written form: 255 is FF in base 16 and has two, 256 is 100 and has
  // three. The smallest int is spelled as a difference because 2147483648 itself does not fit an
  // int.
  const Case int_cases[] = {
      {0, 10, 1},   {9, 10, 1},    {10, 10, 2}, {999, 10, 3},        {1000, 10, 4},
      {-5, 10, 0},  {-1, 2, 0},    {255, 16, 2}, {256, 16, 3},       {1, 2, 1},
      {8, 2, 4},    {7, 2, 3},     {0, 2, 1},   {2147483647, 10, 10}, {2147483647, 2, 31},
      {-2147483647 - 1, 10, 0},
  };
  for (const auto& c : int_cases)
    EXPECT_EQ(num_digits<int>(static_cast<int>(c.n), c.base), c.digits)
        << "int " << c.n << " base " << c.base;

  // The expected 20 decimal, 16 hexadecimal and 64 binary digits hold for a 64-bit size_t. The
  // steps at 999 to 1000 and at the top of the range are where a count taken from a rounded
  // logarithm could slip by one.
  const size_t big = std::numeric_limits<size_t>::max();
  const struct {
    size_t n;
    int base;
    size_t digits;
  } size_cases[] = {
      {0, 10, 1}, {999, 10, 3}, {1000, 10, 4}, {255, 16, 2}, {big, 10, 20}, {big, 16, 16},
      {big, 2, 64}, {size_t{1} << 32, 10, 10},
  };
  for (const auto& c : size_cases)
    EXPECT_EQ(num_digits<size_t>(c.n, c.base), c.digits) << "size_t " << c.n << " base " << c.base;
}

TEST(NumDigits, BaseBelowTwoIsRefused) {
  for (int base : {1, 0, -2, std::numeric_limits<int>::min()}) {
    SCOPED_TRACE(base);
    // Bases 1, 0 and below cannot work for repeated division: dividing by 1 never shrinks the
    // number and dividing by 0 is undefined.
    ORMO_EXPECT_THROW_MSG(num_digits<int>(100, base), InternalException,
                          "num_digits: The base must be at least 2.");
    // Zero needs no division at all, so this shows that the base is checked before the value is
    // looked at.
    ORMO_EXPECT_THROW_MSG(num_digits<size_t>(0, base), InternalException,
                          "num_digits: The base must be at least 2.");
  }
}

TEST(Itos, WritesPlainDecimal) {
  // The smallest int is included because it has no positive counterpart: negating it overflows an
  // int.
  const std::pair<int, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {-5, "-5"}, {1000000, "1000000"},
      {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(itos(n), text);
}

// ---- Text ---------------------------------------------------------------------------------

TEST(Trim, RemovesCLocaleWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" ", ""},
      {"\t\n", ""},
      {" \t\n\v\f\r \r\n", ""},
      {" a b ", "a b"},
      {"\r\nline\r\n", "line"},
      {"x", "x"},
      {"  x", "x"},
      {"x  ", "x"},
      // Bytes above 0x7F are never white space, and other control characters are not either.
      {"\xA0x\xA0", "\xA0x\xA0"},
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
  };
  // Some inputs hold control characters or zero bytes, so a failure reports the length of the
  // input rather than its text. The last input is built with an explicit length for the same
  // reason: a plain literal would end at its first zero byte.
  for (const auto& [in, out] : cases) EXPECT_EQ(Trim(in), out) << "input of " << in.size();
}

TEST(Tokenize, AppendsTheRunsBetweenDelimiters) {
  struct Case {
    std::string text, delimiters;
    Strings before, after;
  };
  // Each character of the delimiter text separates on its own, and neighbouring delimiters yield
  // no empty tokens: "  a,,b " gives just "a" and "b". With no delimiters the whole text is one
  // token, blanks included, but an empty text still gives none.
  const Case cases[] = {
      {"  a,,b ", " ,", {}, {"a", "b"}},
      {"  a,,b ", "", {}, {"  a,,b "}},
      {"", " ,", {}, {}},
      {"", "", {}, {}},
      {" ,, ", " ,", {}, {}},
      {"one", " ", {}, {"one"}},
      {"k=v;w", "=;", {}, {"k", "v", "w"}},
      {"a b", " ", {"kept"}, {"kept", "a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\" delimiters \"" + c.delimiters + "\"");
    // The list starts with the earlier tokens, since Tokenize appends and does not clear.
    Strings tokens = c.before;
    Tokenize(c.text, tokens, c.delimiters);
    EXPECT_EQ(tokens, c.after);
  }
}

TEST(AfterLastBeforeLast, SplitAtTheLastOccurrence) {
  struct Case {
    std::string text;
    char c;
    std::string after, before;
  };
  // When the character is absent both functions return an empty text, the same as for "." alone,
  // so a caller cannot tell the two cases apart from the results. Otherwise the last occurrence
  // belongs to neither part: "a.b.c" gives "c" and "a.b".
  const Case cases[] = {
      {"a.b.c", '.', "c", "a.b"}, {"abc", '.', "", ""}, {"", '.', "", ""},
      {"a.", '.', "", "a"},       {".a", '.', "a", ""}, {".", '.', "", ""},
      {"k=v=w", '=', "w", "k=v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AfterLast(c.text, c.c), c.after);
    EXPECT_EQ(BeforeLast(c.text, c.c), c.before);
  }
}

TEST(CmpNocase, ComparesUpperCaseFormsThenLengths) {
  struct Case {
    std::string first, second;
    int result;
  };
  // The first differing character decides with -1 or 1. If one text ends first, the result is the
  // second length minus the first, so "" against "abcd" gives 4 - 0 = 4 and the reverse gives -4.
  // Callers that sort with this get longer texts before their own prefixes. The last row fits
  // bytes read as signed values, where 0xE9 is -23 and 0xC9 is -55, so the first is greater.
  const Case cases[] = {
      {"Image", "IMAGE", 0},
      {"", "", 0},
      {"abc", "abd", -1},
      {"ABD", "abc", 1},
      {"ab", "abc", 1},   // a proper prefix compares as the greater text
      {"abc", "ab", -1},
      {"", "abcd", 4},
      {"abcd", "", -4},
      {"b", "A", 1},
      // Compared in upper case: '[' (0x5B) lies above 'A' but below 'a'.
      {"[", "a", 1},
      {"a", "[", -1},
      // Bytes from 0x80 compare below all 7-bit characters and have no case.
      {"\xE9", "a", -1},
      {"a", "\xE9", 1},
      {"\xE9", "\xC9", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cmp_nocase(c.first, c.second), c.result) << c.first << " vs " << c.second;
}

TEST(StrToNumber, ReadsOneLeadingNumber) {
  // Leading white space and a sign are accepted and reading stops at the first character that does
  // not fit, so "1.5" yields 1. A number one past the largest int is a failure, not a clamped
  // value.
  const struct {
    const char* text;
    bool ok;
    int value;
  } int_cases[] = {
      {"12abc", true, 12},        {"  -7", true, -7},        {"+3", true, 3},
      {"\t\n42\n", true, 42},     {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"", false, 0},             {"   ", false, 0},         {"abc", false, 0},
      {"-", false, 0},            {"2147483648", false, 0},  {"1.5", true, 1},
  };
  for (const auto& c : int_cases) {
    // 99 appears in no row, so finding it afterwards proves that a failed conversion left the
    // caller's variable alone. The value column of failing rows is not used.
    int value = 99;
    EXPECT_EQ(StrToInt(c.text, value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 99) << '"' << c.text << '"';
  }

  // An exponent needs digits before it, so "e5" fails while "1.5e3x" reads as 1500. "1e40" is well
  // formed but lies beyond the range of a float and is refused.
  const struct {
    const char* text;
    bool ok;
    float value;
  } float_cases[] = {
      {"1.5e3x", true, 1500.0f}, {".5", true, 0.5f},   {" -2", true, -2.0f},
      {"3", true, 3.0f},         {"1E-2", true, 0.01f}, {"", false, 0},
      {" \t", false, 0},         {"e5", false, 0},      {"x1", false, 0},
      {"1e40", false, 0},
  };
  for (const auto& c : float_cases) {
    float value = 99.0f;
    EXPECT_EQ(StrToFloat(c.text, value), c.ok) << '"' << c.text << '"';
    EXPECT_FLOAT_EQ(value, c.ok ? c.value : 99.0f) << '"' << c.text << '"';
  }
}

TEST(HumanReadable, GroupsThousandsAndTruncatesTheFraction) {
  struct Case {
    double value;
    unsigned decimals;
    std::string text;
  };
  // Digits past the requested decimals are cut, not rounded: 1.99 with one decimal is "1.9" and
  // 999999.999 with none is "999,999". 1e20 exceeds a 64-bit integer, so the whole part cannot
  // pass through one. The rows with 25 and 400 decimals ask for more digits than a double carries
  // or a small buffer would hold. Negative zero prints without a sign, and infinities and NaN
  // ignore the decimals.
  const Case cases[] = {
      {1.234567891e6, 2, "1,234,567.89"},
      {1e6 + 5, 0, "1,000,005"},
      {0.5, 2, "0.50"},
      {0, 0, "0"},
      {1.05, 3, "1.050"},
      {3.05, 2, "3.04"},  // the double nearest to 3.05 lies just below it
      {1.99, 1, "1.9"},
      {0.7, 1, "0.7"},    // 0.7 * 10 rounds to 7 exactly
      {999, 0, "999"},
      {1000, 0, "1,000"},
      {999999.999, 0, "999,999"},
      {1000000, 2, "1,000,000.00"},
      {12345.0625, 4, "12,345.0625"},
      {0.001, 2, "0.00"},
      {1e20, 0, "100,000,000,000,000,000,000"},
      {0.5, 25, "0.5000000000000000000000000"},
      {0.25, 400, "0.25" + std::string(398, '0')},
      // Signs and non-finite values.
      {-1234.5, 1, "-1,234.5"},
      {-0.0, 0, "0"},
      {-2, 0, "-2"},
      {std::numeric_limits<double>::infinity(), 2, "inf"},
      {-std::numeric_limits<double>::infinity(), 0, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), 3, "nan"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(human_readable(c.value, c.decimals), c.text)
        << c.value << " with " << c.decimals << " decimals";

  const std::pair<size_t, std::string> sizes[] = {
      {0, "0"},
      {999, "999"},
      {1234567, "1,234,567"},
      {size_t{1} << 33, "8,589,934,592"},
      {std::numeric_limits<size_t>::max(), "18,446,744,073,709,551,616"},  // as a double: 2^64
  };
  for (const auto& [value, text] : sizes) EXPECT_EQ(human_readable(value), text);
}

// ---- Current directory ------------------------------------------------------------------------

class CurrentDirectory : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the process has left the temporary directory by the
  // time tmp_ goes away. It also runs after a failed assertion, which keeps later tests from
  // starting in the wrong place.
  void TearDown() override { std::filesystem::current_path(saved_); }
  // Taken while the fixture is built, before a test body can change the directory.
  std::filesystem::path saved_ = std::filesystem::current_path();
  TempDir tmp_;
};

TEST_F(CurrentDirectory, SetThenGetFollowsTheDirectory) {
  SetDir(tmp_.path().c_str());
  // The system reports the real path, so links in the temporary path have to be resolved before
  // the comparison.
  EXPECT_EQ(GetDir(), std::filesystem::canonical(tmp_.path()).string());
  std::filesystem::create_directory(tmp_.path() / "sub");
  // A relative name, which resolves only because the earlier SetDir really moved the process.
  SetDir("sub");
  EXPECT_EQ(GetDir(), (std::filesystem::canonical(tmp_.path()) / "sub").string());
}

TEST_F(CurrentDirectory, SetDirFailuresCarryTheErrorText) {
  std::ofstream(tmp_.File("plain")) << "x";
  const std::filesystem::path before = std::filesystem::current_path();
  ORMO_EXPECT_THROW_MSG(SetDir(tmp_.File("missing").c_str()), IOException,
                        "SetDir: No such file or directory");
  ORMO_EXPECT_THROW_MSG(SetDir(tmp_.File("plain").c_str()), IOException,
                        "SetDir: Not a directory");
  ORMO_EXPECT_THROW_MSG(SetDir(""), IOException, "SetDir: No such file or directory");
  // A null path is handed on to the system, which answers with its own error text; the expected
  // wording here is that of Linux.
  ORMO_EXPECT_THROW_MSG(SetDir(nullptr), IOException, "SetDir: Bad address");
  // After four failed calls the process must still be where it started.
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(CurrentDirectory, GetDirFailsForARemovedDirectory) {
  const auto gone = tmp_.path() / "gone";
  std::filesystem::create_directory(gone);
  SetDir(gone.c_str());
  // Linux lets a process remove the directory it stands in. The process stays there, but the
  // directory no longer has a path that could be reported.
  std::filesystem::remove(gone);
  ORMO_EXPECT_THROW_MSG(GetDir(), IOException, "GetDir: No such file or directory");
}

TEST_F(CurrentDirectory, GetDirHoldsUpTo1023Characters) {
  // Grow a chain of directories to exactly 1023 characters, then one more.
  std::filesystem::path dir = std::filesystem::canonical(tmp_.path());
  while (dir.string().size() < 1023) {
    // Each name is kept to 200 characters, below the usual limit of 255 for one path component.
    // From a start of 20 the length goes 221, 422, 623, 824; then room is 1023 - 824 - 1 = 198,
    // and 824 + 1 + 198 gives 1023.
    const size_t room = 1023 - dir.string().size() - 1;  // minus the separator
    dir /= std::string(std::max<size_t>(1, std::min<size_t>(room, 200)), 'd');
  }
  // At a length of 1022 there would be no room for a name after the separator; the minimum of one
  // character then makes 1024, and the test stops here rather than checking the wrong length.
  ASSERT_EQ(dir.string().size(), 1023u);
  std::filesystem::create_directories(dir);
  SetDir(dir.c_str());
  EXPECT_EQ(GetDir(), dir.string());

  // Made by relative name inside the long directory. The separator and the letter bring the full
  // path to 1025 characters, past what GetDir can return.
  std::filesystem::create_directory("e");
  SetDir("e");
  ORMO_EXPECT_THROW_MSG(GetDir(), IOException, "GetDir: Numerical result out of range");
}

// ---- Little-endian bytes --------------------------------------------------------------------

TEST(ByteOrder, BufferFormsUseLeastSignificantFirst) {
  // Values with a single byte set pin down the order: a 1 in the last place is 1 << 24 = 16777216,
  // and {2, 1, 0, 0} is 2 + 1 * 256 = 258. The rows with the top bit set would expose a sign
  // extension when the bytes are combined.
  const struct {
    unsigned char bytes[4];
    std::uint32_t value;
  } longs[] = {
      {{1, 0, 0, 0}, 1u},
      {{0, 0, 0, 1}, 16777216u},
      {{2, 1, 0, 0}, 258u},
      {{0x78, 0x56, 0x34, 0x12}, 0x12345678u},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
      {{0, 0, 0, 0x80}, 0x80000000u},
  };
  for (const auto& c : longs) {
    EXPECT_EQ(LSBFirstToLong(c.bytes), c.value);
    unsigned char out[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // Writing one byte into the buffer leaves a guard on each side and gives the function an
    // address that need not be aligned for a 32-bit value.
    LongToLSBFirst(out + 1, c.value);
    EXPECT_EQ(out[0], 0xAA);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[1 + i], c.bytes[i]) << "byte " << i;
    EXPECT_EQ(out[5], 0xAA);
  }

  const struct {
    unsigned char bytes[2];
    std::uint16_t value;
  } shorts[] = {{{0x34, 0x12}, 0x1234}, {{0xFF, 0xFF}, 0xFFFF}, {{0, 0x80}, 0x8000},
                {{1, 0}, 1}};
  for (const auto& c : shorts) {
    EXPECT_EQ(LSBFirstToShort(c.bytes), c.value);
    unsigned char out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // The same guard layout as above: two bytes written in the middle, one 0xAA kept on either
    // side.
    ShortToLSBFirst(out + 1, c.value);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], c.bytes[0]);
    EXPECT_EQ(out[2], c.bytes[1]);
    EXPECT_EQ(out[3], 0xAA);
  }
}

TEST(ByteOrder, StreamsWriteAndReadTheExactBytes) {
  std::ostringstream os;
  LSBFirstWriteLong(os, 0x01020304u);
  LSBFirstWriteShort(os, 0xABCD);
  LSBFirstWriteLong(os, 0xFFFFFFFFu);
  LSBFirstWriteLong(os, static_cast<std::uint32_t>(0x100000102ull));  // only the low four bytes
  LSBFirstWriteShort(os, 0);
  // The length is given because the text contains zero bytes, at which a plain literal would end.
  // It is the sum of the writes: 4 + 2 + 4 + 4 + 2 = 16.
  const std::string expected("\x04\x03\x02\x01\xCD\xAB\xFF\xFF\xFF\xFF\x02\x01\x00\x00\x00\x00",
                             16);
  EXPECT_EQ(os.str(), expected);

  std::istringstream is(expected);
  EXPECT_EQ(LSBFirstReadLong(is), 0x01020304u);
  EXPECT_EQ(LSBFirstReadShort(is), 0xABCD);
  EXPECT_EQ(LSBFirstReadLong(is), 0xFFFFFFFFu);
  EXPECT_EQ(LSBFirstReadLong(is), 0x102u);
  EXPECT_EQ(LSBFirstReadShort(is), 0);
  // Reading exactly up to the last byte raises no flag. This has to be checked before peek, which
  // looks past the end and sets the end-of-file flag.
  EXPECT_TRUE(is.good());
  EXPECT_EQ(is.peek(), std::char_traits<char>::eof());
}

TEST(ByteOrder, ShortReadsReportInTheStreamAndMissingBytesReadAsZero) {
  // A previous call of the same reader leaves nothing behind: the missing bytes are 0.
  std::istringstream full(std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6));
  // Fills whatever storage the readers might keep with 0xFF, so leftovers would show in the short
  // reads that follow.
  EXPECT_EQ(LSBFirstReadLong(full), 0xFFFFFFFFu);
  EXPECT_EQ(LSBFirstReadShort(full), 0xFFFF);

  std::istringstream one(std::string("\x7F", 1));
  // The byte that was read lands in the low half and the missing high byte counts as 0, giving
  // 0x007F.
  EXPECT_EQ(LSBFirstReadShort(one), 0x007F);
  EXPECT_TRUE(one.eof());
  EXPECT_TRUE(one.fail());

  std::istringstream three(std::string("\x01\x02\x03", 3));
  // The result looks like a valid number, so the stream flags are a caller's one sign that a byte
  // was missing.
  EXPECT_EQ(LSBFirstReadLong(three), 0x00030201u);
  EXPECT_TRUE(three.eof());
  EXPECT_TRUE(three.fail());

  std::istringstream empty;
  EXPECT_EQ(LSBFirstReadLong(empty), 0u);
  EXPECT_TRUE(empty.fail());
}

TEST(ByteOrder, SetBadIOExceptionMakesTheStreamThrow) {
  std::istringstream is(std::string("\x01\x02\x03", 3));
  SetBadIOException(is);
  // The first read uses two of the three bytes and succeeds. The second finds one byte where it
  // needs two, which now throws instead of just setting flags.
  EXPECT_EQ(LSBFirstReadShort(is), 0x0201);
  EXPECT_THROW(LSBFirstReadShort(is), std::ios_base::failure);

  // A stream already in a failed state throws at once.
  std::istringstream spent;
  // The end-of-file flag alone is enough, so a stream that has already been read past its end must
  // not be passed in unless the caller expects the exception.
  spent.setstate(std::ios_base::eofbit);
  EXPECT_THROW(SetBadIOException(spent), std::ios_base::failure);

  std::ofstream bad;  // not open: writing sets badbit
  SetBadIOException(bad);
  EXPECT_THROW(LSBFirstWriteLong(bad, 1), std::ios_base::failure);
}

// ---- Slices -------------------------------------------------------------------------------

template <class T>
T Voxel(int i) {
  // Every nonzero number converts to true, which would make all voxels alike and hide a mirror
  // that did nothing. The remainder gives a pattern instead: 1 is true, 2 and 3 are false, 4 is
  // true.
  if constexpr (std::is_same_v<T, bool>)
    return i % 3 == 1;
  else
    return T(i);
}

// Mirror results as source indices: out[i] = in[index[i]].
struct MirrorCase {
  // Voxels are numbered row by row, so column x of row y has index x + y * width.
  size_t width, height;
  std::vector<int> horiz, vert;
};

// In the 3 by 2 slice the first row 0 1 2 becomes 2 1 0 when mirrored horizontally and is
// exchanged with 3 4 5 vertically. An odd size keeps its middle: row 1 of the 4 by 3 slice stays
// put under the vertical mirror. A slice with no width or no height has no voxels to move.
const MirrorCase kMirrors[] = {
    {3, 2, {2, 1, 0, 5, 4, 3}, {3, 4, 5, 0, 1, 2}},
    {4, 3, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8}, {8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3}},
    {2, 2, {1, 0, 3, 2}, {2, 3, 0, 1}},
    {1, 3, {0, 1, 2}, {2, 1, 0}},
    {3, 1, {2, 1, 0}, {0, 1, 2}},
    {1, 1, {0}, {0}},
    {0, 4, {}, {}},
    {4, 0, {}, {}},
};

template <class T>
class Slices : public ::testing::Test {};
TYPED_TEST_SUITE(Slices, ORMO_GTEST_TYPES(ORMO_ALL_VOXEL_TYPES));

TYPED_TEST(Slices, SwapHorizAndSwapVertMirrorInPlace) {
  using T = TypeParam;
  for (const auto& c : kMirrors) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // For an empty slice this is 0 and the arrays hold just the guard value, so a swap that did
    // not stop at once would run into it.
    const size_t n = c.width * c.height;
    for (int vertical = 0; vertical < 2; ++vertical) {
      // One value more than the slice, which must stay untouched.
      const std::unique_ptr<T[]> data(new T[n + 1]), original(new T[n + 1]);
      for (size_t i = 0; i <= n; ++i) original[i] = data[i] = Voxel<T>(static_cast<int>(i) + 1);
      if (vertical)
        SwapVert(c.width, c.height, data.get());
      else
        SwapHoriz(c.width, c.height, data.get());
      // The source is looked up in the saved copy, because the swap has already overwritten its
      // own input.
      const std::vector<int>& from = vertical ? c.vert : c.horiz;
      for (size_t i = 0; i < n; ++i)
        EXPECT_TRUE(data[i] == original[from[i]]) << (vertical ? "vert" : "horiz") << " at " << i;
      EXPECT_TRUE(data[n] == original[n]);
    }
  }
}

template <class T>
class Inversion : public ::testing::Test {};
TYPED_TEST_SUITE(Inversion, ORMO_GTEST_TYPES(ORMO_INVERTIBLE_TYPES));

TYPED_TEST(Inversion, ReverseColorsInvertsEveryValueOfTheSliceOnly) {
  using T = TypeParam;
  T data[7], original[7];
  // Steps of 37 spread the values widely and end at 6 * 37 = 222, which still fits an unsigned
  // char.
  for (size_t i = 0; i < 7; ++i) original[i] = data[i] = Voxel<T>(static_cast<int>(i * 37));
  ReverseColors(3, 2, data);
  // The slice is 3 * 2 = 6 values, so the seventh is a guard. ColorInversion defines what each
  // value should become; this checks that it is applied once to each.
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(data[i] == ColorInversion<T>(original[i])) << i;
  EXPECT_TRUE(data[6] == original[6]);
}

TEST(ReverseColors, InvertsGreyColourAndMaskValues) {
  // Inversion subtracts from the largest value of the type: 255 - 200 = 55 here, and 65535 - 100 =
  // 65435 for a 16-bit colour channel below. Colours invert each channel separately and masks
  // flip. The greys are copied into int vectors so that a failure prints numbers rather than
  // characters.
  unsigned char grey8[] = {0, 200, 255, 1};
  ReverseColors(2, 2, grey8);
  EXPECT_EQ(std::vector<int>(grey8, grey8 + 4), (std::vector<int>{255, 55, 0, 254}));

  unsigned short grey16[] = {0, 1, 65535};
  ReverseColors(3, 1, grey16);
  EXPECT_EQ(std::vector<int>(grey16, grey16 + 3), (std::vector<int>{65535, 65534, 0}));

  bool mask[] = {true, false, false};
  ReverseColors(1, 3, mask);
  EXPECT_EQ(std::vector<bool>(mask, mask + 3), (std::vector<bool>{false, true, true}));

  RGB_generic<unsigned char> rgb[] = {{1, 2, 3}, {0, 0, 0}};
  ReverseColors(2, 1, rgb);
  EXPECT_TRUE(rgb[0] == RGB_generic<unsigned char>(254, 253, 252));
  EXPECT_TRUE(rgb[1] == RGB_generic<unsigned char>(255, 255, 255));

  RGB_generic<unsigned short> rgb16[] = {{0, 65535, 100}};
  ReverseColors(1, 1, rgb16);
  EXPECT_TRUE(rgb16[0] == RGB_generic<unsigned short>(65535, 0, 65435));
}

// ---- Dominant eigenvalue -------------------------------------------------------------------

template <class T>
class Eigen : public ::testing::Test {};
TYPED_TEST_SUITE(Eigen, ORMO_GTEST_TYPES(ORMO_FLOAT_TYPES));

TYPED_TEST(Eigen, TwoByTwoGivesTheLargerMagnitude) {
  using T = TypeParam;
  const T eps = std::numeric_limits<T>::epsilon();
  // The arguments are the upper triangle of a symmetric matrix. The trace is the sum of the two
  // roots, so its sign tells which one is larger in magnitude: {2, 0, -3} has trace -1 and gives
  // the smaller root -3, while {3, 4, 3} has trace 6 and gives 3 + 4 = 7. Opposite roots tie, and
  // then the negative one is returned.
  const struct {
    T a11, a12, a22, result;
  } cases[] = {
      {2, 0, -3, -3},
      {0, 1, 0, -1},  // trace 0 lies below epsilon: the smaller root
      {1, 0, 1, 1},
      {3, 4, 3, 7},
      {-1, 0, -2, -2},
      {0, 0, 0, 0},
      {eps / 2, 0, 0, 0},  // a trace in [0, eps) picks the smaller root even when it is 0
      {2 * eps, 0, 0, 2 * eps},
  };
  // The tolerance grows with the result, and the added 1 keeps it from vanishing when the expected
  // root is 0.
  for (const auto& c : cases)
    EXPECT_NEAR(DominantEigenValue<T>(c.a11, c.a12, c.a22), c.result, 8 * eps * (1 + std::abs(c.result)))
        << c.a11 << " " << c.a12 << " " << c.a22;
}

TYPED_TEST(Eigen, ThreeByThreeGivesTheLargestMagnitude) {
  using T = TypeParam;
  const T tol = std::is_same_v<T, float> ? T(1e-5) : T(1e-12);
  // The six arguments are the upper triangle, row by row. The result keeps its sign although
  // magnitude decides: the diagonal 1, 2, -5 gives -5. The row of fours and ones has the roots 4 +
  // 2 = 6 and twice 4 - 1 = 3. Repeated roots put a closed formula at the edges of its range,
  // where rounding can push an inverse cosine outside its domain.
  const struct {
    T a11, a12, a13, a22, a23, a33, result;
  } cases[] = {
      {1, 0, 0, 1, 0, 1, 1},          // identity: p = 0
      {0, 0, 0, 0, 0, 0, 0},
      {-2, 0, 0, -2, 0, -2, -2},
      {1, 0, 0, 2, 0, -5, -5},
      {2, 1, 0, 2, 0, -4, -4},        // roots 3, 1, -4
      {4, 1, 1, 4, 1, 4, 6},          // roots 6, 3, 3: the ratio sits at 1
      {1, 1, 1, 1, 1, 1, 3},          // roots 3, 0, 0
      {-1, -1, -1, -1, -1, -1, -3},   // ratio at -1
      {0, 0, 0, 0, 0, 7, 7},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(DominantEigenValue<T>(c.a11, c.a12, c.a13, c.a22, c.a23, c.a33), c.result,
                tol * (1 + std::abs(c.result)))
        << c.a11 << " " << c.a12 << " " << c.a13 << " " << c.a22 << " " << c.a23 << " " << c.a33;
}

// Eigenvalues of a symmetric 3x3 matrix by Jacobi rotations, in double.
std::vector<double> JacobiEigenvalues(double m[3][3]) {
  // Each rotation clears one off-diagonal element but can refill another, so the sweeps repeat; 60
  // is far more than a 3 by 3 matrix needs. The parameter is a pointer to the caller's array,
  // which is overwritten here.
  for (int sweep = 0; sweep < 60; ++sweep) {
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        // An element this small is already cleared, and at exactly 0 the division below would
        // fail.
        if (std::abs(m[p][q]) < 1e-300) continue;
        const double theta = (m[q][q] - m[p][p]) / (2 * m[p][q]);
        // This is the tangent of the smaller of the two angles that clear m[p][q], which keeps the
        // rotation stable. With 2 on both diagonal places and 1 between them, theta is 0, t is 1,
        // and the diagonal becomes 1 and 3.
        const double t = (theta >= 0 ? 1 : -1) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {  // columns p, q
          // Both old values are saved first, since the second formula still needs the one that the
          // first overwrites.
          const double mkp = m[k][p], mkq = m[k][q];
          m[k][p] = c * mkp - s * mkq;
          m[k][q] = s * mkp + c * mkq;
        }
        // The row step works on the result of the column step; together they rotate from both
        // sides, which keeps the matrix symmetric and its eigenvalues unchanged.
        for (int k = 0; k < 3; ++k) {  // rows p, q
          const double mpk = m[p][k], mqk = m[q][k];
          m[p][k] = c * mpk - s * mqk;
          m[q][k] = s * mpk + c * mqk;
        }
      }
  }
  // The off-diagonal elements are now negligible, so the diagonal holds the roots, in no
  // particular order.
  return {m[0][0], m[1][1], m[2][2]};
}

TYPED_TEST(Eigen, ThreeByThreeAgreesWithJacobiOnRandomMatrices) {
  using T = TypeParam;
  const double tol = std::is_same_v<T, float> ? 2e-4 : 1e-9;
  // The fixed seed makes the same matrices come up on each run, so a reported trial number can be
  // reproduced.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> u(-10, 10);
  int compared = 0;
  for (int trial = 0; trial < 500; ++trial) {
    const T a11 = T(u(rng)), a12 = T(u(rng)), a13 = T(u(rng)), a22 = T(u(rng)), a23 = T(u(rng)),
            a33 = T(u(rng));
    // Built from the values after conversion to T, so both methods solve exactly the same matrix
    // and the rounding of the input does not count as an error.
    double m[3][3] = {{a11, a12, a13}, {a12, a22, a23}, {a13, a23, a33}};
    std::vector<double> roots = JacobiEigenvalues(m);
    std::sort(roots.begin(), roots.end(),
              [](double a, double b) { return std::abs(a) > std::abs(b); });
    // With roots such as 5 and -5.001, rounding could make either one win, and the two methods
    // might differ by about 10 without either being inaccurate.
    if (std::abs(roots[0]) - std::abs(roots[1]) < 1e-2) continue;  // no clear winner
    ++compared;
    EXPECT_NEAR(DominantEigenValue<T>(a11, a12, a13, a22, a23, a33), roots[0],
                tol * (1 + std::abs(roots[0])))
        << "trial " << trial;
  }
  // Keeps the skipping honest: if close roots removed too many trials, the test would otherwise
  // pass after comparing little.
  EXPECT_GT(compared, 400);
}

// ---- System and memory ----------------------------------------------------------------------

// A field of /proc/meminfo in bytes, read independently of the library.
size_t MemInfoBytes(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string k, unit;
  size_t kib = 0;
  // Each step reads a name, a number and a unit, where kB stands for 1024 bytes. A line without a
  // unit shifts the pattern and soon ends the loop, so this suits fields near the top such as
  // MemTotal. A missing field or file gives 0.
  while (in >> k >> kib >> unit)
    if (k == key + ":") return kib * 1024;
  return 0;
}

TEST(System, ProcessorCountMatchesTheThreadLibrary) {
  const size_t n = GetNumberOfProcessors();
  EXPECT_GE(n, 1u);
  // The standard lets this function return 0 when the count is unknown, and then there is nothing
  // to compare with.
  if (std::thread::hardware_concurrency() != 0) {
    EXPECT_EQ(n, std::thread::hardware_concurrency());
  }
}

TEST(System, GetTotalMemoryPrintsAndReturnsThePhysicalMemory) {
  size_t total = 0;
  // The call runs inside the capture, so total is set before the expected line is built from it.
  // The printed figure and the returned one must match.
  const std::string out = Capture(std::cout, [&] { total = GetTotalMemory(); });
  EXPECT_EQ(out, "GetTotalMemory: Total memory: " + human_readable(total) + "\n");
  const size_t meminfo = MemInfoBytes("MemTotal");
  // 0 means that the field could not be read; comparing with it would make the tolerance 0 as
  // well.
  ASSERT_GT(meminfo, 0u);
  // The kernel reserves a little memory that only one of the two figures counts.
  EXPECT_NEAR(static_cast<double>(total), static_cast<double>(meminfo), 0.05 * meminfo);
}

TEST(System, GetFreeMemoryWritesThreeLinesAndReturnsAnAllocatableSize) {
  size_t free_bytes = 0;
  const std::string out = Capture(std::cout, [&] { free_bytes = GetFreeMemory(); });
  EXPECT_EQ(out,
            "GetFreeMemory: This code is really VERY slow if compiled as DEBUG.\n"
            "               As for RELEASE version, it is fine.\n"
            "GetFreeMemory: Free memory: " + human_readable(free_bytes) + "\n");
  EXPECT_GT(free_bytes, 0u);
  EXPECT_LE(free_bytes, MemInfoBytes("MemTotal"));
  // The returned size has to be obtainable in a single block. The block is not written to, so this
  // tests the reservation and does not fill the memory.
  void* block = std::malloc(free_bytes);
  EXPECT_NE(block, nullptr);
  std::free(block);
}

TEST(System, GetFreeMemoryFindsTheEndOfALimitedAddressSpace) {
#if ORMO_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer maps its shadow memory beyond any such limit";
#else
  // In a child whose address space ends 256 MiB above what it maps now, only real probes stop
  // there: a probe the compiler took for granted would report the physical memory.
  const ormo_test::ChildRun run = ormo_test::RunInChild([] {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return std::string("getrlimit failed");
    // The current size is in KiB, as is 256 * 1024, which is 256 MiB; the last factor turns the
    // sum into bytes. The soft limit alone is changed, and it can be set without privileges as
    // long as it stays within the hard limit.
    limit.rlim_cur = rlim_t(ormo_test::StatusKiB("VmSize:") + 256 * 1024) * 1024;
    if (setrlimit(RLIMIT_AS, &limit) != 0) return std::string("setrlimit failed");
    size_t free_bytes = 0;
    Capture(std::cout, [&] { free_bytes = GetFreeMemory(); });
    // The child has its own copy of the memory, so the figure travels back as text.
    return std::to_string(free_bytes);
  });
  ASSERT_TRUE(run.finished);
  // The error texts from the child do not start with a number and convert to 0, so they fail the
  // lower bound below, which also prints them.
  const double mib = std::strtod(run.text.c_str(), nullptr) / (1 << 20);
  // Within the limit, give or take what the child mapped or unmapped after reading its size.
  EXPECT_GT(mib, 128) << run.text;
  EXPECT_LT(mib, 272) << run.text;
#endif
}

// ---- Every exported instance ----------------------------------------------------------------

TEST(ToolboxLink, EveryInstanceIsExported) {
  // The real check happens at link time: taking an address forces the linker to find that
  // instance, so a missing one breaks the build before the test can run.
  std::vector<const void*> fns;
  fns.push_back(reinterpret_cast<const void*>(&num_digits<int>));
  fns.push_back(reinterpret_cast<const void*>(&num_digits<size_t>));
// Two overloads share this name, so the casts pick the one with three parameters and the one with
// six.
#define ORMO_LINK_EIGEN_(T)                                                                    \
  fns.push_back(reinterpret_cast<const void*>(static_cast<T (*)(T, T, T)>(&DominantEigenValue<T>))); \
  fns.push_back(reinterpret_cast<const void*>(                                                 \
      static_cast<T (*)(T, T, T, T, T, T)>(&DominantEigenValue<T>)));
  ORMO_FLOAT_TYPES(ORMO_LINK_EIGEN_)
#undef ORMO_LINK_EIGEN_
#define ORMO_LINK_INVERT_(T) fns.push_back(reinterpret_cast<const void*>(&ReverseColors<T>));
  ORMO_INVERTIBLE_TYPES(ORMO_LINK_INVERT_)
#undef ORMO_LINK_INVERT_
#define ORMO_LINK_SWAP_(T)                                               \
  fns.push_back(reinterpret_cast<const void*>(&SwapHoriz<T>));           \
  fns.push_back(reinterpret_cast<const void*>(&SwapVert<T>));
  ORMO_ALL_VOXEL_TYPES(ORMO_LINK_SWAP_)
#undef ORMO_LINK_SWAP_
  for (const void* f : fns) EXPECT_NE(f, nullptr);
  // Two digit counters, two eigenvalue overloads for each of two types, six inversions, and two
  // swaps for each of thirteen voxel types. Adding a type to one of the lists means changing its
  // term here.
  EXPECT_EQ(fns.size(), 2u + 4u + 6u + 26u);
}

}  // namespace
