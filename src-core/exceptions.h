#pragma once
// The three exception classes of the libraries. They carry a message and nothing else and are
// deliberately not derived from std::exception; what() is offered for convenience only.
#include <iosfwd>
#include <string>
#include <utility>

namespace ormo {

class LibException {
 public:
  LibException(std::string message = std::string()) : message_(std::move(message)) {}
  LibException(const LibException&) = default;
  LibException& operator=(const LibException&) = default;
  ~LibException() = default;

  const std::string& GetMessage() const { return message_; }
  const char* what() const noexcept { return message_.c_str(); }

 private:
  std::string message_;
};

class IOException : public LibException {
 public:
  IOException(std::string message = std::string()) : LibException(std::move(message)) {}
};

class InternalException : public LibException {
 public:
  InternalException(std::string message = std::string()) : LibException(std::move(message)) {}
};

std::ostream& operator<<(std::ostream& os, const IOException& e);
std::ostream& operator<<(std::ostream& os, const InternalException& e);

}  // namespace ormo
