// The gateway's checks and conversions against the test double of the MEX calls.
#include "zent_gc_tracking.h"
#include "zent/zent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The double's mex.h does not declare the entry point, so it is declared here; without C linkage
// the name would not match an entry point defined with it.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

// Stores exactly one element whatever dims says, so an array of shape {1, 2} or {1, 1, 2} claims
// more data than it holds and serves only checks that refuse the shape before reading. T and id
// are not tied together: where the value is read, the caller must pass the type that belongs to
// the class.
template <typename T>
mxArray Numeric(mxClassID id, T value, std::vector<mwSize> dims = {1, 1}) {
  mxArray a;
  a.classId = id;
  a.dims = std::move(dims);
  a.bytes.resize(sizeof(T));
  std::memcpy(a.bytes.data(), &value, sizeof(T));
  return a;
}
mxArray Dbl(double v) { return Numeric(mxDOUBLE_CLASS, v); }
mxArray Sgl(float v) { return Numeric(mxSINGLE_CLASS, v); }
mxArray U8(unsigned char v) { return Numeric(mxUINT8_CLASS, v); }
mxArray U16(unsigned short v) { return Numeric(mxUINT16_CLASS, v); }
mxArray Logical(bool v) { return Numeric(mxLOGICAL_CLASS, static_cast<unsigned char>(v)); }
// The characters go into text, not bytes, because the double's mxArrayToString reads text. An
// empty string gets the dimensions {1, 0}.
mxArray Str(const std::string& s) {
  mxArray a;
  a.classId = mxCHAR_CLASS;
  a.dims = {1, static_cast<mwSize>(s.size())};
  a.text = s;
  return a;
}
// Puts the eight bytes of a double under any class. It is used for classes that are refused by
// their id alone, so the mismatch between bytes and class does not matter.
mxArray Of(mxClassID id) { return Numeric(id, 0.0); }

// In order: input folder, output folder, slices, frames, curvature, foreground and background
// weight, iterations, minimum size, overlap. The last two are 0 because they may be zero, while
// the other numbers must be positive. Tests change one position at a time, so this list itself has
// to pass every check.
std::vector<mxArray> ValidArgs() {
  return {Str("in"), Str("out"), Dbl(3), Dbl(4), Dbl(0.5), Dbl(1), Dbl(2), Dbl(100), Dbl(0), Dbl(0)};
}

struct Outcome {
  bool called = false;
  std::string error;  // text of the MATLAB error, empty when none
  zent::stub::Call call{};
};

// Clears the double and the recorded calls first, so the outcome belongs to this call alone. The
// pointers in prhs refer to elements of args, which outlives the call. Only a MATLAB error is
// caught; another exception escapes and fails the test. Recorded calls are read after the catch,
// so an outcome can hold both a call and an error.
Outcome Call(const std::vector<mxArray>& args, int nlhs = 0) {
  mex_double::Reset();
  zent::stub::Calls().clear();
  std::vector<const mxArray*> prhs;
  for (const mxArray& a : args) prhs.push_back(&a);
  mxArray* plhs[2] = {nullptr, nullptr};
  Outcome out;
  try {
    mexFunction(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
  } catch (const mex_double::MatlabError& e) {
    out.error = e.text;
  }
  if (!zent::stub::Calls().empty()) {
    out.called = true;
    out.call = zent::stub::Calls().back();
  }
  return out;
}

// Position counts from 1, like the numbers in the gateway's messages: With(5, x) replaces args[4]
// and matches "Input parameter 5". Position 0 would index out of the vector.
std::vector<mxArray> With(size_t position, mxArray a) {
  std::vector<mxArray> args = ValidArgs();
  args[position - 1] = std::move(a);
  return args;
}

// args is a function, so each list is built when its test runs. The name becomes part of the test
// name, so it must be unique and made of letters and digits.
struct RefusalCase {
  const char* name;
  std::function<std::vector<mxArray>()> args;
  int nlhs;
  const char* message;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// The text is compared as a whole, so for a list with several faults it also shows which check
// came first.
TEST_P(Refusals, FirstRefusalIsTheMatlabErrorAndNothingIsTracked) {
  const RefusalCase& c = GetParam();
  const Outcome out = Call(c.args(), c.nlhs);
  EXPECT_EQ(out.error, c.message);
  EXPECT_FALSE(out.called);
}

// Wrong in two ways, eleven inputs and an unsupported class. The message expected for it names the
// class, which pins that the inputs are read before they are counted.
std::vector<mxArray> ElevenWithCell() {
  std::vector<mxArray> args = ValidArgs();
  args.push_back(Of(mxCELL_CLASS));
  return args;
}
mxArray ComplexDouble() {
  mxArray a = Dbl(1);
  a.complex = true;
  return a;
}
// Class and size are those of a good string; only the conversion fails, so the case gets past the
// class check and reaches the NULL result.
mxArray NullString() {
  mxArray a = Str("x");
  a.stringFails = true;
  return a;
}

// Some rows pin borders and order. FirstRefusalOnly breaks inputs 3 and 9 and expects only the
// message for 3. Minus zero counts as zero, so it is refused where a positive number is needed.
// NaN as a count gets the message on finite numbers, not the one on positive ones.
// 18446744073709551616 is 2^64, one more than the largest 64-bit size_t, and is exact as a double,
// so it tests the upper limit itself.
const RefusalCase kRefusals[] = {
    {"NoArguments", [] { return std::vector<mxArray>(); }, 0,
     "Invalid number of input parameters! The value 0 is out of the range [10, 10]"},
    {"NineArguments", [] { auto a = ValidArgs(); a.pop_back(); return a; }, 0,
     "Invalid number of input parameters! The value 9 is out of the range [10, 10]"},
    {"EleventhIsCellBeforeCount", ElevenWithCell, 0, "Input parameter 11: Unsupported array type!"},
    {"OneOutput", ValidArgs, 1,
     "Invalid number of output parameters! The value 1 is out of the range [0, 0]"},
    {"ComplexWeight", [] { return With(5, ComplexDouble()); }, 0,
     "Input parameter 5: Unsupported array type!"},
    {"Int32", [] { return With(7, Of(mxINT32_CLASS)); }, 0, "Input parameter 7: Unsupported array type!"},
    {"Struct", [] { return With(1, Of(mxSTRUCT_CLASS)); }, 0, "Input parameter 1: Unsupported array type!"},
    {"FunctionHandle", [] { return With(10, Of(mxFUNCTION_CLASS)); }, 0,
     "Input parameter 10: Unsupported array type!"},
    {"IdirNumber", [] { return With(1, Dbl(1)); }, 0, "The array cannot be converted into a string!"},
    {"IdirEmpty", [] { return With(1, Str("")); }, 0, "Only nonempty strings supported!"},
    {"OdirEmpty", [] { return With(2, Str("")); }, 0, "Only nonempty strings supported!"},
    {"OdirWithoutText", [] { return With(2, NullString()); }, 0,
     "The array cannot be converted into a string!"},
    {"SlicesChar", [] { return With(3, Str("a")); }, 0, "Input parameter 3: Scalar required!"},
    {"SlicesRow", [] { return With(3, Numeric(mxDOUBLE_CLASS, 1.0, {1, 2})); }, 0,
     "Input parameter 3: Scalar required!"},
    {"SlicesEmpty", [] { return With(3, Numeric(mxDOUBLE_CLASS, 1.0, {0, 0})); }, 0,
     "Input parameter 3: Scalar required!"},
    {"SlicesThreeDims", [] { return With(3, Numeric(mxDOUBLE_CLASS, 1.0, {1, 1, 2})); }, 0,
     "Input parameter 3: Scalar required!"},
    {"FramesZero", [] { return With(4, Dbl(0)); }, 0, "Input parameter 4: Only positive numbers supported!"},
    {"MinSizeNegative", [] { return With(9, Dbl(-1)); }, 0,
     "Input parameter 9: Only nonnegative numbers supported!"},
    {"FgWeightFalse", [] { return With(6, Logical(false)); }, 0,
     "Input parameter 6: Only positive numbers supported!"},
    {"WeightMinusZero", [] { return With(7, Dbl(-0.0)); }, 0,
     "Input parameter 7: Only positive numbers supported!"},
    {"MaxIterZeroUint8", [] { return With(8, U8(0)); }, 0, "Input parameter 8: Only positive numbers supported!"},
    {"FirstRefusalOnly", [] { auto a = With(3, Dbl(0)); a[8] = Dbl(-1); return a; }, 0,
     "Input parameter 3: Only positive numbers supported!"},
    {"CountNaN", [] { return With(3, Dbl(std::nan(""))); }, 0,
     "Input parameter 3: Only finite numbers below 2^64 supported!"},
    {"CountInfinity", [] { return With(8, Sgl(std::numeric_limits<float>::infinity())); }, 0,
     "Input parameter 8: Only finite numbers below 2^64 supported!"},
    {"CountTwoToThe64", [] { return With(10, Dbl(18446744073709551616.0)); }, 0,
     "Input parameter 10: Only finite numbers below 2^64 supported!"},
};

// Uses the name of the row instead of its index, so a failing case can be told from the test's
// name.
INSTANTIATE_TEST_SUITE_P(Gateway, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Gateway, ValidCallHandsOnConvertedArguments) {
  std::vector<mxArray> args = {Str("/data/in"), Str("/data/out"), Dbl(2.9), U16(7), Sgl(0.25f),
                               Logical(true), Dbl(0.1), U16(65535), Dbl(-0.0), Dbl(0)};
  const Outcome out = Call(args);
  ASSERT_EQ(out.error, "");
  ASSERT_TRUE(out.called);
  EXPECT_EQ(out.call.idir, "/data/in");
  EXPECT_EQ(out.call.odir, "/data/out");
  EXPECT_EQ(out.call.num_slices, 2u);
  EXPECT_EQ(out.call.num_frames, 7u);
  EXPECT_EQ(out.call.curv_weight, 0.25f);
  EXPECT_EQ(out.call.fg_weight, 1.0f);
  EXPECT_EQ(out.call.bg_weight, static_cast<float>(0.1));
  EXPECT_EQ(out.call.max_iter, 65535u);
  EXPECT_EQ(out.call.min_size, 0u);
  EXPECT_EQ(out.call.overlap, 0u);
}

// The stub turns this input folder into a tracking error whose text is the part after the colon.
// The call is recorded as well, so called is true although an error comes back, unlike in the
// refusals.
TEST(Gateway, TrackingErrorReachesTheUserWithItsText) {
  const Outcome out = Call(With(1, Str("zent-error:Cannot open input directory")));
  EXPECT_TRUE(out.called);
  EXPECT_EQ(out.error, "Cannot open input directory");
}

// The positive check looks at the value as given: 0.5 is above zero and passes, although the count
// handed on is 0. 1e10f is exactly 10000000000 as a float and needs more than 32 bits, so it would
// expose a conversion by way of a 32-bit integer.
TEST(Gateway, ValueRulesLookBeforeTruncation) {
  struct Case {
    size_t position;
    mxArray value;
    size_t count;
  };
  const Case cases[] = {{3, Dbl(0.5), 0}, {3, Dbl(2.9), 2}, {4, Sgl(1e10f), 10000000000u},
                        {9, U8(255), 255}, {10, Logical(true), 1}};
  for (const Case& c : cases) {
    const Outcome out = Call(With(c.position, c.value));
    ASSERT_EQ(out.error, "") << c.position;
    const zent::stub::Call& k = out.call;
    // Indexed by position minus 1. The zeros fill the places of the folders and weights, so a new
    // row may only use the count positions 3, 4, 8, 9 and 10.
    const size_t got[] = {0, 0, k.num_slices, k.num_frames, 0, 0, 0, k.max_iter, k.min_size, k.overlap};
    EXPECT_EQ(got[c.position - 1], c.count) << c.position;
  }
}

// Weights are checked less strictly than counts: NaN is handed on, and 1e300, far above the float
// maximum of about 3.4e38, arrives as infinity. A change that shares the finite check of the
// counts with the weights would break this.
TEST(Gateway, WeightsPassNaNAndRoundDoublesBeyondFloatToInfinity) {
  Outcome out = Call(With(5, Dbl(std::nan(""))));
  ASSERT_EQ(out.error, "");
  EXPECT_TRUE(std::isnan(out.call.curv_weight));
  out = Call(With(6, Dbl(1e300)));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.call.fg_weight, std::numeric_limits<float>::infinity());
  out = Call(With(7, Dbl(1.0 / 3)));
  EXPECT_EQ(out.call.bg_weight, static_cast<float>(1.0 / 3));
}

// Call resets the counter only at its start, so the count can still be read afterwards. A fifth
// call would mean that complexity was asked before the class was checked.
TEST(Gateway, ComplexityIsAskedOnlyOfSupportedClasses) {
  std::vector<mxArray> args = ValidArgs();
  args[4] = Of(mxCELL_CLASS);
  Call(args);
  EXPECT_EQ(mex_double::isComplexCalls, 4);  // inputs 1 to 4, then the cell stops the reading
}

// Uses the list without the entry point, so errors arrive as zent::Error and not as the MATLAB
// error. CheckCount takes the lowest and highest number of inputs, then of outputs, with both ends
// allowed: 2 inputs and 1 output pass (2, 2, 1, 1).
TEST(Gateway, ArgumentListChecksCountsAndIndices) {
  using zent_gateway::MexArgumentList;
  std::vector<mxArray> args = {Dbl(1), Dbl(2)};
  const mxArray* prhs[] = {&args[0], &args[1]};
  MexArgumentList list(1, nullptr, 2, prhs);
  EXPECT_NO_THROW(list.CheckCount(2, 2, 1, 1));
  try {
    list.CheckCount(3, 5, 0, 0);
    FAIL();
  } catch (const zent::Error& e) {
    EXPECT_STREQ(e.what(), "Invalid number of input parameters! The value 2 is out of the range [3, 5]");
  }
  // The 2 inputs lie within [0, 2] here, so only the output count can be the cause.
  try {
    list.CheckCount(0, 2, 2, 4);
    FAIL();
  } catch (const zent::Error& e) {
    EXPECT_STREQ(e.what(), "Invalid number of output parameters! The value 1 is out of the range [2, 4]");
  }
  // At counts from 0 but Index from 1, so At(1) is input 2, and At(2) is already past the two
  // inputs.
  EXPECT_EQ(list.At(1).Index(), 2u);
  try {
    list.At(2);
    FAIL();
  } catch (const zent::Error& e) {
    EXPECT_STREQ(e.what(), "Invalid index of the input parameter!");
  }
}

// The entry point refuses int32 by its class, so the argument is filled by hand to get past that
// check. Its shape is scalar and its value positive, which leaves the choice of an element reader
// as the step that fails.
TEST(Gateway, UnknownClassIdHasNoElementReader) {
  zent_gateway::MexArgument arg;
  arg.SetIndex(4);
  arg.SetClassId(mxINT32_CLASS);
  arg.SetNumberOfDimensions(2);
  arg.SetDimensions({1, 1});
  int value = 3;
  arg.SetData(&value);
  size_t out = 0;
  try {
    arg.ToSize(out, true);
    FAIL();
  } catch (const zent::Error& e) {
    EXPECT_STREQ(e.what(), "Unreachable code executed!");
  }
}

// The literal numbers are the places in the double's mxClassID enum, counted from 0: logical is 3,
// double 6, uint8 9. Moving an entry of the enum would show up here.
TEST(Gateway, MatlabClassIds) {
  using zent_gateway::MatlabClassId;
  EXPECT_EQ(MatlabClassId<unsigned char>(), 9);
  EXPECT_EQ(MatlabClassId<unsigned short>(), 11);
  EXPECT_EQ(MatlabClassId<bool>(), 3);
  EXPECT_EQ(MatlabClassId<float>(), 7);
  EXPECT_EQ(MatlabClassId<double>(), 6);
  try {
    // An unsupported type compiles and is refused at run time.
    MatlabClassId<int>();
    FAIL();
  } catch (const zent::Error& e) {
    EXPECT_STREQ(e.what(), "Unsupported type!");
  }
}

// The percent sign in the first argument must come out unchanged; formatting the finished text a
// second time would misread "% d" as a conversion.
TEST(Gateway, ErrorTextIsFormattedPrintfStyle) {
  EXPECT_STREQ(zent::Error("%s", "100% done").what(), "100% done");
  EXPECT_STREQ(zent::Error("a %d b %s", 7, "x").what(), "a 7 b x");
}

// Taking the addresses makes the linker look for each instance: five element types, each to float
// and size_t, then the class ids and the entry point. A missing one fails the build, so the
// comparison with null is only there to use the pointers.
TEST(Gateway, LinkEveryInstance) {
  using namespace zent_gateway;
  const void* instances[] = {
      reinterpret_cast<const void*>(&CheckedConvert<bool, float>),
      reinterpret_cast<const void*>(&CheckedConvert<bool, size_t>),
      reinterpret_cast<const void*>(&CheckedConvert<double, float>),
      reinterpret_cast<const void*>(&CheckedConvert<double, size_t>),
      reinterpret_cast<const void*>(&CheckedConvert<float, float>),
      reinterpret_cast<const void*>(&CheckedConvert<float, size_t>),
      reinterpret_cast<const void*>(&CheckedConvert<unsigned char, float>),
      reinterpret_cast<const void*>(&CheckedConvert<unsigned char, size_t>),
      reinterpret_cast<const void*>(&CheckedConvert<unsigned short, float>),
      reinterpret_cast<const void*>(&CheckedConvert<unsigned short, size_t>),
      reinterpret_cast<const void*>(&MatlabClassId<unsigned char>),
      reinterpret_cast<const void*>(&MatlabClassId<unsigned short>),
      reinterpret_cast<const void*>(&MatlabClassId<bool>),
      reinterpret_cast<const void*>(&MatlabClassId<float>),
      reinterpret_cast<const void*>(&MatlabClassId<double>),
      reinterpret_cast<const void*>(&mexFunction),
  };
  for (const void* p : instances) EXPECT_NE(p, nullptr);
}

}  // namespace
