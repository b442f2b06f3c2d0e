/*
 * Reads the text form "(x,y,z)" and instantiates the vector types. The reader walks through the
 * four delimiters in order, collects the characters between them and has each piece converted as a
 * complete number. Malformed text sets failbit, but components converted before the error are
 * already stored in the vector.
 */
#include "vector3d.h"

namespace ormo {

namespace {

// Converts the whole text into one component; anything left over refuses it.
template <class T>
bool ConvertComponent(const std::string& text, T& out) {
  std::istringstream ss(text);
  T value;
  ss >> value;
  if (ss.fail() || ss.bad()) return false;
  // Read as int, "1.5" stops after the 1 and leaves ".5", so it is refused.
  if (ss.peek() != std::char_traits<char>::eof()) return false;
  out = value;
  return true;
}

}  // namespace

template <class T, class>
std::istream& operator>>(std::istream& is, Vector3d<T>& v) {
  static const char kDelims[4] = {'(', ',', ',', ')'};
  T* const components[3] = {&v.x, &v.y, &v.z};
  std::string text;
  for (int d = 0; d < 4; ++d) {
    bool found = false;
    while (is.good()) {
      const int c = is.get();
      if (c == std::char_traits<char>::eof()) break;
      if (c == kDelims[d]) {
        found = true;
        break;
      }
      // Only spaces may precede the opening bracket; a tab fails, and so does a space after the
      // bracket.
      if (d == 0) {
        if (c == ' ') continue;
        is.clear(std::ios::failbit);
        return is;
      }
      if (c == ' ') {
        is.clear(std::ios::failbit);
        return is;
      }
      text.push_back(static_cast<char>(c));
    }
    if (!found) {
      is.setstate(std::ios::failbit);
      return is;
    }
    if (d > 0) {
      if (!ConvertComponent(text, *components[d - 1])) {
        is.clear(std::ios::failbit);
        return is;
      }
      text.clear();
    }
  }
  return is;
}

template struct Vector3d<int>;
template struct Vector3d<long>;
template struct Vector3d<float>;
template struct Vector3d<double>;
template struct Vector3d<size_t>;
template struct Vector3d<std::valarray<float>*>;

// The pointer vector has no reader, because operator>> takes arithmetic components only.
template std::istream& operator>>(std::istream&, Vector3d<int>&);
template std::istream& operator>>(std::istream&, Vector3d<long>&);
template std::istream& operator>>(std::istream&, Vector3d<float>&);
template std::istream& operator>>(std::istream&, Vector3d<double>&);
template std::istream& operator>>(std::istream&, Vector3d<size_t>&);

}  // namespace ormo
