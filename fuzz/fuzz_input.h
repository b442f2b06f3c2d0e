#pragma once
// What the fuzz targets share: the readers take file names, so each input is written to one
// scratch file per process; the progress lines and codec diagnostics are silenced.
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace ormo_fuzz {

// The scratch file of this process (in /dev/shm when there is one), holding the input.
inline const std::string& WriteInput(const uint8_t* data, size_t size, const char* extension) {
  static const std::string path = [extension] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/ormo-fuzz-" + std::to_string(getpid()) + extension;
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  return path;
}

// Sends std::cerr to nowhere and drops libtiff's messages, once per process.
inline void Silence() {
  static std::ostringstream sink;
  static const bool done = [] {
    std::cerr.rdbuf(sink.rdbuf());
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)done;
  sink.str(std::string());
}

}  // namespace ormo_fuzz
