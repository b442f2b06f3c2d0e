/*
 * Prints an exception as a fixed prefix telling its kind, followed by the message it carries.
 */
#include "exceptions.h"

#include <ostream>

namespace ormo {

std::ostream& operator<<(std::ostream& os, const IOException& e) {
  return os << "ORMO library I/O error. " << e.GetMessage();
}

std::ostream& operator<<(std::ostream& os, const InternalException& e) {
  return os << "ORMO library internal error. " << e.GetMessage();
}

}  // namespace ormo
