// The text form "(x,y,z)" of Vector3d, as float and as size_t components. A text that parses
// must print back as a text that parses to the same value.
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "io/ormo_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ormo_fuzz::Quiet quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ormo::Vector3d<float> f(0, 0, 0);
  ormo::StringToVector3d(text, f);
  ormo::Vector3d<size_t> s(0, 0, 0);
  if (ormo::StringToVector3d(text, s)) {
    std::ostringstream out;
    out << s << ' ';
    ormo::Vector3d<size_t> back(1, 1, 1);
    if (!ormo::StringToVector3d(out.str(), back) || back != s) std::abort();
  }
  return 0;
}
