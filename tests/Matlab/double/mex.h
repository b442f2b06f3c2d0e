// Test double of the MEX calls the gateway makes: arrays are plain records the tests build, and
// mexErrMsgTxt records its text and throws instead of returning to MATLAB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef int64_t mwSize;  // signed, as in Octave

enum mxClassID {
  mxUNKNOWN_CLASS = 0, mxCELL_CLASS, mxSTRUCT_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS, mxVOID_CLASS,
  mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS, mxUINT8_CLASS, mxINT16_CLASS, mxUINT16_CLASS,
  mxINT32_CLASS, mxUINT32_CLASS, mxINT64_CLASS, mxUINT64_CLASS, mxFUNCTION_CLASS
};

struct mxArray {
  mxClassID classId = mxDOUBLE_CLASS;
  bool complex = false;
  std::vector<mwSize> dims{1, 1};
  std::vector<unsigned char> bytes;  // the elements, in the element type of the class
  std::string text;                  // char arrays
  bool stringFails = false;          // mxArrayToString returns NULL
};

mxClassID mxGetClassID(const mxArray* a);
bool mxIsComplex(const mxArray* a);
mwSize mxGetNumberOfDimensions(const mxArray* a);
const mwSize* mxGetDimensions(const mxArray* a);
void* mxGetData(const mxArray* a);
bool mxIsChar(const mxArray* a);
char* mxArrayToString(const mxArray* a);
void mexErrMsgTxt(const char* text);

namespace mex_double {

// What mexErrMsgTxt throws in place of not returning.
struct MatlabError {
  std::string text;
};

// How often the gateway asked mxIsComplex since the last Reset.
extern int isComplexCalls;
void Reset();

}  // namespace mex_double
