#pragma once
// Flat grey and binary dilation and erosion by a neighbourhood, the iterated cross-and-cube forms
// of integer radius, and the small functors the morphology family passes to its generic
// algorithms (combining operators and object predicates).
//
// The neighbourhood is the structuring element exactly as given: it is not mirrored, and the
// voxel itself takes part only when nb holds (0, 0, 0). At the image border only the neighbours
// inside the image count; a voxel none of whose offsets reaches into the image gets the neutral
// element (the type's lowest value for the dilation, its highest for the erosion; false and true
// for bool). The output takes the input's size, resolution, offset and description; in and out
// may be the same image.
#include <cstddef>

#include "image3d.h"
#include "voxel_type_lists.h"
#include "base/neighbourhood.h"

namespace ormo {

// ---- functors ----------------------------------------------------------------------------------

// b when a < b, else a: on a tie or an unordered (NaN) comparison the first argument wins.
// Logical or for bool.
template <class T>
struct maximum {
  typedef T first_argument_type;
  typedef T second_argument_type;
  typedef T result_type;
  T operator()(const T& a, const T& b) const { return a < b ? b : a; }
};

// b when b < a, else a (the first argument on ties and NaN). Logical and for bool.
template <class T>
struct minimum {
  typedef T first_argument_type;
  typedef T second_argument_type;
  typedef T result_type;
  T operator()(const T& a, const T& b) const { return b < a ? b : a; }
};

// Object predicate: v strictly above the threshold.
template <class T>
class greater_than {
 public:
  typedef T argument_type;
  typedef bool result_type;
  T threshold;
  greater_than(const T& t) : threshold(t) {}
  bool operator()(const T& v) const { return threshold < v; }
};

// Object predicate: v strictly below the threshold.
template <class T>
class less_than {
 public:
  typedef T argument_type;
  typedef bool result_type;
  T threshold;
  less_than(const T& t) : threshold(t) {}
  bool operator()(const T& v) const { return v < threshold; }
};

// ---- dilation and erosion ----------------------------------------------------------------------

// out(v) = op over in(v + o) for the offsets o of nb with v + o inside the image, op being
// maximum<T> (dilation) or minimum<T> (erosion); the neutral element where no offset is inside.
template <class T, class Op>
void ReduceWindow(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb, Op op);

// T = unsigned char, unsigned short, size_t, bool.
template <class T>
void Dilation(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb);
template <class T>
void Erosion(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb);

// radius elementary steps alternating nb3D_o6 (steps 0, 2, ...) and nb3D_o26 (steps 1, 3, ...):
// radius 3 is cross, cube, cross. In a single slice the steps act as the 4- and 8-neighbourhoods
// with centre. The output's description is empty after a step, and radius 0 copies the voxels,
// offset, size and resolution. A negative even radius copies too; a negative odd radius throws
// InternalException "DilationO: Negative radius." (or "ErosionO: ...") before out is touched.
// T = unsigned char, unsigned short, bool.
template <class T>
void DilationO(const Image3d<T>& in, Image3d<T>& out, int radius);
template <class T>
void ErosionO(const Image3d<T>& in, Image3d<T>& out, int radius);

// ---- instances ---------------------------------------------------------------------------------

// Voxel types of the flat dilation and erosion, and of the iterated and composite forms.
#define ORMO_FLAT_MORPHOLOGY_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M) M(size_t) M(bool)
#define ORMO_ITERATED_MORPHOLOGY_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M) M(bool)
// Voxel types of maximum and minimum, and of the object predicates.
#define ORMO_MORPHOLOGY_OPERATOR_TYPES(M) \
  ORMO_UNSIGNED_GREY_TYPES(M) ORMO_FLOAT_TYPES(M) M(size_t) M(bool)
#define ORMO_MORPHOLOGY_PREDICATE_TYPES(M) M(unsigned char) M(bool)

#define ORMO_EXTERN_MORPHOLOGY_OPERATOR_(T) \
  extern template struct maximum<T>;        \
  extern template struct minimum<T>;
ORMO_MORPHOLOGY_OPERATOR_TYPES(ORMO_EXTERN_MORPHOLOGY_OPERATOR_)
#undef ORMO_EXTERN_MORPHOLOGY_OPERATOR_
#define ORMO_EXTERN_MORPHOLOGY_PREDICATE_(T) \
  extern template class greater_than<T>;     \
  extern template class less_than<T>;
ORMO_MORPHOLOGY_PREDICATE_TYPES(ORMO_EXTERN_MORPHOLOGY_PREDICATE_)
#undef ORMO_EXTERN_MORPHOLOGY_PREDICATE_

#define ORMO_EXTERN_FLAT_MORPHOLOGY_(T)                                                         \
  extern template void ReduceWindow(const Image3d<T>&, Image3d<T>&, const Neighbourhood&,       \
                                    maximum<T>);                                                \
  extern template void ReduceWindow(const Image3d<T>&, Image3d<T>&, const Neighbourhood&,       \
                                    minimum<T>);                                                \
  extern template void Dilation(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);          \
  extern template void Erosion(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);
ORMO_FLAT_MORPHOLOGY_TYPES(ORMO_EXTERN_FLAT_MORPHOLOGY_)
#undef ORMO_EXTERN_FLAT_MORPHOLOGY_
#define ORMO_EXTERN_ITERATED_MORPHOLOGY_(T)                              \
  extern template void DilationO(const Image3d<T>&, Image3d<T>&, int); \
  extern template void ErosionO(const Image3d<T>&, Image3d<T>&, int);
ORMO_ITERATED_MORPHOLOGY_TYPES(ORMO_EXTERN_ITERATED_MORPHOLOGY_)
#undef ORMO_EXTERN_ITERATED_MORPHOLOGY_

}  // namespace ormo
