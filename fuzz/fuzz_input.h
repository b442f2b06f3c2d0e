#pragma once
// What the fuzz targets share: the readers take file names, so each input is written to files
// in a scratch folder of the process; the progress lines and codec diagnostics are silenced.
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace ormo_fuzz {

// The scratch folder of this process: under $ORMO_FUZZ_SCRATCH (run-fuzz makes one per run and
// removes it, which also catches the folders of processes that crashed), else /dev/shm or /tmp.
// Removed when the process ends normally.
inline const std::string& ScratchDir() {
  struct Folder {
    std::string path;
    Folder() {
      const char* base = std::getenv("ORMO_FUZZ_SCRATCH");
      if (!base || !*base) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
      path = std::string(base) + "/ormo-fuzz-" + std::to_string(getpid());
      std::error_code ec;
      std::filesystem::create_directories(path, ec);
      if (ec) std::abort();
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// Writes size bytes to the scratch file name; returns its path.
inline std::string WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = ScratchDir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
  return path;
}

// The scratch file of this process holding the input.
inline std::string WriteInput(const uint8_t* data, size_t size, const char* extension) {
  return WriteFile(std::string("input") + extension, data, size);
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
