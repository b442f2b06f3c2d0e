/*
 * Turns the raw MATLAB arguments into typed values and makes one tracking call with them.
 * MexArgumentList first records class, dimensions and data pointer of each input, refusing
 * unsupported classes as it goes; the count check follows. The two texts are then read straight
 * from the MATLAB arrays, while the eight numbers go through At and ToSize or ToFloat, which check
 * the shape, pick the element type from the class id and apply the sign rule before converting.
 * Errors from any step leave as exceptions and are reported at the very end of mexFunction.
 */
#include "zent_gc_tracking.h"

#include "vector3d.h"
#include "zent/zent.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <typeinfo>

namespace zent_gateway {

namespace {

// Messages pass int through the varargs of their %d formats.
int AsInt(size_t n) {
  // Counts above the int range are reported as the largest int, since a plain cast would not keep
  // their value.
  return n > static_cast<size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                    : static_cast<int>(n);
}

// The text is passed as an argument, not as the format, so a percent sign in it is printed as it
// stands. Being noreturn, this may end a function that has to return a value.
[[noreturn]] void Refuse(const char* text) { throw zent::Error("%s", text); }

// Double holds each value of the accepted numeric classes exactly, so the sign and range checks
// can be written once, on the widened value.
template <typename Source>
double Widen(const Source* element) {
  return static_cast<double>(*element);
}
template <>
double Widen<bool>(const bool* element) {
  // MATLAB's logical is one byte holding 0 or 1; read the byte, not a bool that might not be 0/1.
  return *reinterpret_cast<const unsigned char*>(element) != 0 ? 1.0 : 0.0;
}

template <typename Source>
void Convert(const Source* element, float& out, size_t) {
  // 1e300 becomes infinity. NaN and infinities are not finite, so they take the plain cast, which
  // keeps them.
  const double v = Widen(element);
  // Doubles beyond float's range become infinities rather than an undefined conversion.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
    out = v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  else
    out = static_cast<float>(v);
}
template <>
void Convert<float>(const float* element, float& out, size_t) {
  out = *element;
}

template <typename Source>
void Convert(const Source* element, size_t& out, size_t index) {
  const double v = Widen(element);
  // 2^64 and above, NaN and infinity have no count: refuse rather than convert undefined.
  if (!(v < 18446744073709551616.0))
    throw zent::Error("Input parameter %d: Only finite numbers below 2^64 supported!", AsInt(index));
  // The fraction is dropped, so 2.7 becomes 2. CheckedConvert has already refused negative values;
  // converting -1 or less to an unsigned type would be undefined.
  out = static_cast<size_t>(v);
}

}  // namespace

template <typename Source, typename Target>
void CheckedConvert(const Source* element, Target& out, size_t index, bool positive) {
  // The sign is tested before the conversion because a size_t could no longer show it. With
  // positive set, 0 is refused as well; without it, 0 passes.
  const double v = Widen(element);
  if (v < 0 || (positive && v == 0))
    throw zent::Error("Input parameter %d: Only %s numbers supported!", AsInt(index),
                      positive ? "positive" : "nonnegative");
  Convert(element, out, index);
}

// The header only declares CheckedConvert, so other source files can link only to the combinations
// instantiated here: five source types times two targets, ten in all. A new element type needs a
// line here and a case in ConvertByClass.
#define ZENT_CONVERT_INSTANCES(S)                                         \
  template void CheckedConvert<S, float>(const S*, float&, size_t, bool); \
  template void CheckedConvert<S, size_t>(const S*, size_t&, size_t, bool);
ZENT_CONVERT_INSTANCES(bool)
ZENT_CONVERT_INSTANCES(double)
ZENT_CONVERT_INSTANCES(float)
ZENT_CONVERT_INSTANCES(unsigned char)
ZENT_CONVERT_INSTANCES(unsigned short)
#undef ZENT_CONVERT_INSTANCES

template <typename T>
int MatlabClassId() {
  const std::type_info& t = typeid(T);
  if (t == typeid(unsigned char)) return kUint8Class;
  if (t == typeid(unsigned short)) return kUint16Class;
  if (t == typeid(bool)) return kLogicalClass;
  if (t == typeid(float)) return kSingleClass;
  if (t == typeid(double)) return kDoubleClass;
  Refuse("Unsupported type!");
}
template int MatlabClassId<unsigned char>();
template int MatlabClassId<unsigned short>();
template int MatlabClassId<bool>();
template int MatlabClassId<float>();
template int MatlabClassId<double>();
// int matches none of the comparisons, so this instance compiles and links but throws when called.
template int MatlabClassId<int>();

void MexArgument::CheckScalar() const {
  // The size test comes before the indexing, so a short dimension list is refused rather than read
  // past its end. A char array is refused even when it is 1x1, so 'a' is not taken for a number;
  // char is also the one class that IsSupported accepts and ConvertByClass has no case for.
  if (classId_ == kCharClass || numberOfDimensions_ != 2 || dimensions_.size() < 2 ||
      dimensions_[0] != 1 || dimensions_[1] != 1)
    throw zent::Error("Input parameter %d: Scalar required!", AsInt(index_));
}

template <typename Target>
static void ConvertByClass(int classId, const void* data, Target& out, size_t index, bool positive) {
  // The class id is the only record of what the untyped pointer refers to, so each cast must match
  // its id exactly.
  switch (classId) {
    case kLogicalClass:
      return CheckedConvert(static_cast<const bool*>(data), out, index, positive);
    case kDoubleClass:
      return CheckedConvert(static_cast<const double*>(data), out, index, positive);
    case kSingleClass:
      return CheckedConvert(static_cast<const float*>(data), out, index, positive);
    case kUint8Class:
      return CheckedConvert(static_cast<const unsigned char*>(data), out, index, positive);
    case kUint16Class:
      return CheckedConvert(static_cast<const unsigned short*>(data), out, index, positive);
    default:
      Refuse("Unreachable code executed!");
  }
}

// The shape check has to come first: the conversion reads one element through data_, and an empty
// array has none. When the value is refused, out keeps its old value.
void MexArgument::ToFloat(float& out, bool positive) const {
  CheckScalar();
  ConvertByClass(classId_, data_, out, index_, positive);
}

void MexArgument::ToSize(size_t& out, bool positive) const {
  CheckScalar();
  ConvertByClass(classId_, data_, out, index_, positive);
}

bool IsSupported(const mxArray* array) {
  switch (static_cast<int>(mxGetClassID(array))) {
    case kLogicalClass:
    case kCharClass:
    case kDoubleClass:
    case kSingleClass:
    case kUint8Class:
    case kUint16Class:
      return !mxIsComplex(array);
    default:
      return false;
  }
}

// Negative counts become 0 before the cast, which would turn -1 into a huge size. The inputs are
// read before any count is checked, so an unsupported extra input is reported by its class, not as
// a wrong count.
MexArgumentList::MexArgumentList(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
    : nlhs_(nlhs < 0 ? 0 : static_cast<size_t>(nlhs)),
      plhs_(plhs),
      nrhs_(nrhs < 0 ? 0 : static_cast<size_t>(nrhs)) {
  ReadArguments(prhs);
}

void MexArgumentList::ReadArguments(const mxArray* prhs[]) {
  // Creating all records up front keeps arguments_ exactly nrhs_ long, which At relies on when it
  // checks only against nrhs_.
  arguments_.assign(nrhs_, MexArgument());
  for (size_t i = 0; i < nrhs_; ++i) {
    const mxArray* a = prhs[i];
    if (!IsSupported(a))
      throw zent::Error("Input parameter %d: Unsupported array type!", AsInt(i + 1));
    MexArgument& arg = arguments_[i];
    // Messages count from 1 while At counts from 0: At(2) reports itself as input parameter 3.
    arg.SetIndex(i + 1);
    arg.SetClassId(static_cast<int>(mxGetClassID(a)));
    const mwSize n = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    std::vector<size_t> copy;
    // A negative size is stored as 0, so it fails the scalar check instead of wrapping to a large
    // number.
    for (mwSize d = 0; d < n; ++d) copy.push_back(dims[d] < 0 ? 0 : static_cast<size_t>(dims[d]));
    arg.SetNumberOfDimensions(copy.size());
    arg.SetDimensions(std::move(copy));
    arg.SetData(mxGetData(a));
  }
}

// Both ranges include their ends, and the inputs are checked first, so with both counts wrong only
// the input error is reported.
void MexArgumentList::CheckCount(size_t min_in, size_t max_in, size_t min_out,
                                 size_t max_out) const {
  if (nrhs_ < min_in || nrhs_ > max_in)
    throw zent::Error("Invalid number of input parameters! The value %d is out of the range [%d, %d]",
                      AsInt(nrhs_), AsInt(min_in), AsInt(max_in));
  if (nlhs_ < min_out || nlhs_ > max_out)
    throw zent::Error("Invalid number of output parameters! The value %d is out of the range [%d, %d]",
                      AsInt(nlhs_), AsInt(min_out), AsInt(max_out));
}

const MexArgument& MexArgumentList::At(size_t index) const {
  if (index >= nrhs_) Refuse("Invalid index of the input parameter!");
  return arguments_[index];
}

void ArrayToString(const mxArray* array, std::string& text, bool allowEmpty) {
  if (!mxIsChar(array)) Refuse("The array cannot be converted into a string!");
  const char* s = mxArrayToString(array);
  if (s == nullptr) Refuse("The array cannot be converted into a string!");
  text = s;
  if (!allowEmpty && text.empty()) Refuse("Only nonempty strings supported!");
}

}  // namespace zent_gateway

// The plug-in's own copy of the core's default resolution, built when MATLAB loads it.
static const ormo::Vector3d<float> pluginDefaultResolution = ormo::DefaultResolution;

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  using namespace zent_gateway;
  (void)pluginDefaultResolution;
  // mexErrMsgTxt does not return: its text must outlive the frames it unwinds.
  static thread_local std::string message;
  bool failed = false;
  try {
    MexArgumentList conversion(nlhs, plhs, nrhs, prhs);
    // Exactly ten inputs and no outputs. This must stay ahead of the next lines, which index prhs
    // directly without the bounds check of At.
    conversion.CheckCount(10, 10, 0, 0);
    std::string idir, odir;
    ArrayToString(prhs[0], idir, false);
    ArrayToString(prhs[1], odir, false);
    size_t num_slices = 0, num_frames = 0, max_iter = 0, min_size = 0, overlap = 0;
    float curv_weight = 0, fg_weight = 0, bg_weight = 0;
    conversion.At(2).ToSize(num_slices, true);
    conversion.At(3).ToSize(num_frames, true);
    conversion.At(4).ToFloat(curv_weight, true);
    conversion.At(5).ToFloat(fg_weight, true);
    conversion.At(6).ToFloat(bg_weight, true);
    conversion.At(7).ToSize(max_iter, true);
    // The last two sizes may be 0; the six numbers before them must be above 0.
    conversion.At(8).ToSize(min_size, false);
    conversion.At(9).ToSize(overlap, false);
    zent::GcLabTracking(idir.c_str(), odir.c_str(), num_slices, num_frames, curv_weight,
                        fg_weight, bg_weight, max_iter, min_size, overlap);
  } catch (zent::Error& e) {
    // The text is copied because the exception, which owns it, is gone once the handler ends.
    message = e.what();
    failed = true;
  }
  // Raised after the try block has released the strings and records of the call.
  if (failed) mexErrMsgTxt(message.c_str());
}
