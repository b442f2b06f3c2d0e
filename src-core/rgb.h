#pragma once
// RGB_generic<T>: the colour voxel (8 or 16 bits per component) and the inversion of voxel values.
#include <string>
#include <type_traits>

#include "exceptions.h"

namespace ormo {

template <class T>
struct RGB_generic {
  T r, g, b;

  constexpr RGB_generic() : r(0), g(0), b(0) {}
  constexpr RGB_generic(const T& v) : r(v), g(v), b(v) {}
  constexpr RGB_generic(const T& r_, const T& g_, const T& b_) : r(r_), g(g_), b(b_) {}
  // A plain integer gives the grey (v, v, v), so the zero of generic voxel code is black.
  template <class I, class = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, T>>>
  constexpr RGB_generic(I v) : r(static_cast<T>(v)), g(static_cast<T>(v)), b(static_cast<T>(v)) {}

  RGB_generic(const RGB_generic&) = default;
  RGB_generic& operator=(const RGB_generic&) = default;

  // Luminance, truncated: the weights add up to just below 1, so 8-bit white reads 254.
  operator T() const {
    return static_cast<T>((0.2989 * static_cast<double>(r) + 0.587 * static_cast<double>(g)) +
                          0.1141 * static_cast<double>(b));
  }

  RGB_generic& operator+=(const RGB_generic& c) {
    r = static_cast<T>(r + c.r);
    g = static_cast<T>(g + c.g);
    b = static_cast<T>(b + c.b);
    return *this;
  }
  RGB_generic& operator-=(const RGB_generic& c) {
    r = static_cast<T>(r - c.r);
    g = static_cast<T>(g - c.g);
    b = static_cast<T>(b - c.b);
    return *this;
  }

  T GetComponent(int i) const {
    switch (i) {
      case 0: return r;
      case 1: return g;
      case 2: return b;
      default:
        throw InternalException("RGB_generic::GetComponent: The component with index " +
                                std::to_string(i) + " is not valid!");
    }
  }
};

template <class T>
inline RGB_generic<T> operator-(const RGB_generic<T>& a, const RGB_generic<T>& b) {
  RGB_generic<T> r(a);
  r -= b;
  return r;
}
template <class T>
inline bool operator==(const RGB_generic<T>& a, const RGB_generic<T>& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}
template <class T>
inline bool operator!=(const RGB_generic<T>& a, const RGB_generic<T>& b) {
  return !(a == b);
}
// Not an order: true when any component is smaller (greater). Kept because the range of colour
// images is defined by it.
template <class T>
inline bool operator<(const RGB_generic<T>& a, const RGB_generic<T>& b) {
  return a.r < b.r || a.g < b.g || a.b < b.b;
}
template <class T>
inline bool operator>(const RGB_generic<T>& a, const RGB_generic<T>& b) {
  return a.r > b.r || a.g > b.g || a.b > b.b;
}

// Inverted voxel value: negation for bool, the type's maximum minus v for unsigned grey and colour
// voxels, and -v for floating point (there is no fixed maximum to mirror at).
template <class T>
T ColorInversion(const T& v);

template <>
inline bool ColorInversion<bool>(const bool& v) { return !v; }
template <>
inline unsigned char ColorInversion<unsigned char>(const unsigned char& v) {
  return static_cast<unsigned char>(255 - v);
}
template <>
inline unsigned short ColorInversion<unsigned short>(const unsigned short& v) {
  return static_cast<unsigned short>(65535 - v);
}
template <>
inline float ColorInversion<float>(const float& v) { return -v; }
template <>
inline double ColorInversion<double>(const double& v) { return -v; }
template <>
inline RGB_generic<unsigned char> ColorInversion<RGB_generic<unsigned char>>(
    const RGB_generic<unsigned char>& v) {
  return RGB_generic<unsigned char>(ColorInversion(v.r), ColorInversion(v.g), ColorInversion(v.b));
}
template <>
inline RGB_generic<unsigned short> ColorInversion<RGB_generic<unsigned short>>(
    const RGB_generic<unsigned short>& v) {
  return RGB_generic<unsigned short>(ColorInversion(v.r), ColorInversion(v.g),
                                     ColorInversion(v.b));
}

extern template struct RGB_generic<unsigned char>;
extern template struct RGB_generic<unsigned short>;

}  // namespace ormo
