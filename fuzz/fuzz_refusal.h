#pragma once
// What the TIFF targets check of a refusal: a file that cannot be read ("TIFF: Unable to read
// <file>.") is refused only after a line on std::cerr of what was found ("TIFF: <file>: ...").
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace ormo_fuzz {

// Takes what is written to std::cerr while it lives; made after Quiet, which parks the stream.
class Said {
 public:
  Said() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~Said() { std::cerr.rdbuf(old_); }
  Said(const Said&) = delete;
  Said& operator=(const Said&) = delete;

  // Aborts where message refuses a TIFF file that cannot be read and nothing said what was
  // found in it.
  void AbortUnlessFound(const std::string& message) const {
    static const std::string head = "TIFF: Unable to read ";
    if (message.size() <= head.size() || message.compare(0, head.size(), head) != 0) return;
    const std::string file = message.substr(head.size(), message.size() - head.size() - 1);
    if (text_.str().find("TIFF: " + file + ": ") == std::string::npos) std::abort();
  }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

}  // namespace ormo_fuzz
