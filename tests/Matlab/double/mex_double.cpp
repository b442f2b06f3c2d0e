/*
 * Backs the MEX calls with plain field reads on the record a test builds. The call counter and the
 * handed-out strings are shared by the whole process until Reset, which also ends the life of
 * those strings.
 */
#include "mex.h"

#include <cstring>
#include <deque>

namespace mex_double {
int isComplexCalls = 0;
namespace {
// A deque keeps earlier elements in place on push_back, so pointers already returned stay valid.
std::deque<std::string> strings;  // what mxArrayToString handed out, freed by Reset
}
void Reset() {
  isComplexCalls = 0;
  strings.clear();
}
}  // namespace mex_double

mxClassID mxGetClassID(const mxArray* a) { return a->classId; }
bool mxIsComplex(const mxArray* a) {
  ++mex_double::isComplexCalls;
  return a->complex;
}
mwSize mxGetNumberOfDimensions(const mxArray* a) { return static_cast<mwSize>(a->dims.size()); }
const mwSize* mxGetDimensions(const mxArray* a) { return a->dims.data(); }
void* mxGetData(const mxArray* a) { return const_cast<unsigned char*>(a->bytes.data()); }
bool mxIsChar(const mxArray* a) { return a->classId == mxCHAR_CLASS; }
char* mxArrayToString(const mxArray* a) {
  if (a->stringFails) return nullptr;
  mex_double::strings.push_back(a->text);
  return &mex_double::strings.back()[0];
}
void mexErrMsgTxt(const char* text) { throw mex_double::MatlabError{text}; }
