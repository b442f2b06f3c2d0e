// Configuration files (ORMO headers) through ReadConfig with both separators. Only IOException
// may come back.
#include <map>

#include "fuzz_input.h"
#include "io/ormo_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ormo_fuzz::Quiet quiet;
  const std::string path = ormo_fuzz::WriteInput(data, size, ".ormo");
  for (char separator : {':', '='}) {
    std::map<std::string, std::string> config;
    try {
      ormo::ReadConfig(path.c_str(), config, separator);
    } catch (const ormo::IOException&) {
    }
  }
  return 0;
}
