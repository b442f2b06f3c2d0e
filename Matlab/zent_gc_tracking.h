// MATLAB entry point of the tracking plug-in: checks and converts the ten arguments of
// zent_gc_tracking and hands them to zent::GcLabTracking. Every refusal is a zent::Error, which
// mexFunction turns into a MATLAB error carrying its text.
#pragma once

#include "mex.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zent_gateway {

// MATLAB class ids the gateway accepts (real arrays only).
enum : int {
  kLogicalClass = 3,
  kCharClass = 4,
  kDoubleClass = 6,
  kSingleClass = 7,
  kUint8Class = 9,
  kUint16Class = 11,
};

// One input of a call. The element pointer is borrowed from MATLAB and valid during the call;
// the dimensions are copied, because Octave's sizes are signed.
class MexArgument {
public:
  void SetIndex(size_t index) { index_ = index; }
  void SetClassId(int classId) { classId_ = classId; }
  void SetNumberOfDimensions(size_t n) { numberOfDimensions_ = n; }
  void SetDimensions(std::vector<size_t> dimensions) { dimensions_ = std::move(dimensions); }
  void SetData(void* data) { data_ = data; }

  size_t Index() const { return index_; }
  int ClassId() const { return classId_; }

  void ToFloat(float& out, bool positive) const;
  void ToSize(size_t& out, bool positive) const;

private:
  void CheckScalar() const;

  size_t index_ = 0;
  int classId_ = 0;
  size_t numberOfDimensions_ = 0;
  std::vector<size_t> dimensions_;
  void* data_ = nullptr;
};

// The validated view of one call's arguments.
class MexArgumentList {
public:
  MexArgumentList(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

  void CheckCount(size_t min_in, size_t max_in, size_t min_out, size_t max_out) const;
  const MexArgument& At(size_t index) const;

private:
  void ReadArguments(const mxArray* prhs[]);

  size_t nlhs_;
  [[maybe_unused]] mxArray** plhs_;  // kept, never written: the gateway makes no outputs
  size_t nrhs_;
  std::vector<MexArgument> arguments_;
};

bool IsSupported(const mxArray* array);

// Value rule (negative refused; zero refused when positive is set), then conversion.
template <typename Source, typename Target>
void CheckedConvert(const Source* element, Target& out, size_t index, bool positive);

void ArrayToString(const mxArray* array, std::string& text, bool allowEmpty);

// Class id of an element type; refuses a type without one.
template <typename T>
int MatlabClassId();

}  // namespace zent_gateway
