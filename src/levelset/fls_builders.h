#pragma once
// Builders of ready-made level-set routines. Each checks its sizes before anything is made,
// creates one framed grid for all components and returns an uninitialised routine that owns
// them; the caller calls Initialize once, iterates, reads the result and deletes the routine.
// Masks (init, domain) are read by Initialize and must live until then; framed float images
// are read at every step and must live as long as the routine. The builders keep the images
// they are given, so a temporary in place of one is refused when compiling.
//
// Sizes: a 2D grid frames a single slice by one voxel in x and y, a 3D grid also in z. Images
// with fewer than 2 voxels along an axis of the image (4 along an axis of a framed image), and
// framed images of 0, 2 or 3 slices, are refused with InternalException
// "Incompatible image size!", as are masks whose size is not the image's.
#include <cstddef>

#include "image3d.h"
#include "levelset/fls_routine.h"

namespace ormo::fls {

// Motion by mean curvature of the set init, optionally confined to domain (null for none): a
// front voxel moves inside when more than half of its box window of the given radius (in voxels
// along the finest axis, Volume V) is inside, outside otherwise, so the boundary smooths and
// small objects vanish. The speed of a front voxel is c / V - 0.5. 3D when init has 2 or more
// slices; the grid takes init's resolution.
Routine<int>* MCMRoutine(Image3d<bool> const& init, Image3d<bool> const* domain, size_t radius);
Routine<int>* MCMRoutine(const Image3d<bool>&&, Image3d<bool> const*, size_t) = delete;

// Geodesic active contour on the framed edge image g (as made by GradientMagnitudeImage; it
// sets the grid's size and resolution): the speed of a front voxel is
//   E (inflation + curvature_weight * (c / V - 0.5)) + advection_weight * A,
// E = (1 / (1 + g))^exponent, A the component of g's central-difference gradient along the
// outward normal of the front (a positive weight draws the front to the ridges of g). A
// positive speed moves a front voxel inside, 0 or less outside. init (and domain) have the
// unframed size. topology asks for topology preservation (object 8/26-, background
// 4/6-connected), whose runs need not end by themselves. Checks, in this order: sizes
// ("Incompatible image size!"), then exponent 1 or 2
// ("Unsupported exponent of the edge-stopping function!").
Routine<int>* SegRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                         const Image3d<bool>* domain, bool topology, size_t radius,
                         float inflation, float curvature_weight, float advection_weight,
                         size_t exponent);
Routine<int>* SegRoutine(const Image3d<float>&&, const Image3d<bool>&, const Image3d<bool>*, bool,
                         size_t, float, float, float, size_t) = delete;
Routine<int>* SegRoutine(const Image3d<float>&, const Image3d<bool>&&, const Image3d<bool>*, bool,
                         size_t, float, float, float, size_t) = delete;

// SegRoutine with a per-voxel inflation read from inflation_field (framed, of the image's size;
// typically from VarInflationForceField). Checks, in this order: sizes, then the field's size
// ("Incompatible size of the inflation force field!"), then the exponent.
Routine<int>* VarSegRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                            const Image3d<bool>* domain, bool topology, size_t radius,
                            const Image3d<float>& inflation_field, float curvature_weight,
                            float advection_weight, size_t exponent);
Routine<int>* VarSegRoutine(const Image3d<float>&&, const Image3d<bool>&, const Image3d<bool>*,
                            bool, size_t, const Image3d<float>&, float, float, size_t) = delete;
Routine<int>* VarSegRoutine(const Image3d<float>&, const Image3d<bool>&&, const Image3d<bool>*,
                            bool, size_t, const Image3d<float>&, float, float, size_t) = delete;
Routine<int>* VarSegRoutine(const Image3d<float>&, const Image3d<bool>&, const Image3d<bool>*, bool,
                            size_t, const Image3d<float>&&, float, float, size_t) = delete;

// Always topology-preserving deformation under the framed speed factor g used as it is:
// speed g * (inflation + curvature_weight * (c / V - 0.5)). Checks the sizes only.
Routine<int>* DefRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                         const Image3d<bool>* domain, size_t radius, float inflation,
                         float curvature_weight);
Routine<int>* DefRoutine(const Image3d<float>&&, const Image3d<bool>&, const Image3d<bool>*, size_t,
                         float, float) = delete;
Routine<int>* DefRoutine(const Image3d<float>&, const Image3d<bool>&&, const Image3d<bool>*, size_t,
                         float, float) = delete;

// Two-phase region segmentation of the framed intensity image (as made by RegionSpeedImage; it
// sets the grid's size and resolution and is read at every step) from the start object init.
// Chan-Vese speed of a front voxel of intensity I:
//   curvature_weight (c / V - 0.5) - inside_weight (I - c1)^2 + outside_weight (I - c0)^2
// with c1, c0 the mean intensities of the object (front included) and the background as of the
// last step. The global routines move the whole front at every step and report convergence when
// the means have settled (after an even number of steps); topology asks for topology
// preservation. The local routines move one voxel per step and never report convergence; each
// step rescans the whole front, so they suit 2D or small images. Checks the sizes, then that
// the image holds no NaN ("The intensity image contains NaN!").
Routine<int>* GlobChanVeseRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                                  const Image3d<bool>* domain, bool topology, size_t radius,
                                  float curvature_weight, float inside_weight,
                                  float outside_weight);
Routine<int>* GlobChanVeseRoutine(const Image3d<float>&&, const Image3d<bool>&,
                                  const Image3d<bool>*, bool, size_t, float, float, float) = delete;
Routine<int>* GlobChanVeseRoutine(const Image3d<float>&, const Image3d<bool>&&,
                                  const Image3d<bool>*, bool, size_t, float, float, float) = delete;
Routine<int>* LocChanVeseRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                                 const Image3d<bool>* domain, size_t radius,
                                 float curvature_weight, float inside_weight,
                                 float outside_weight);
Routine<int>* LocChanVeseRoutine(const Image3d<float>&&, const Image3d<bool>&, const Image3d<bool>*,
                                 size_t, float, float, float) = delete;
Routine<int>* LocChanVeseRoutine(const Image3d<float>&, const Image3d<bool>&&, const Image3d<bool>*,
                                 size_t, float, float, float) = delete;

// The same with the Rousson-Deriche speed: curvature_weight (c / V - 0.5) - D1 + D0, with
// Dp = ln sp + (I - cp)^2 / sp for the phase's mean cp and variance sp (0 while sp is 0).
Routine<int>* GlobRoussonDericheRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                                        const Image3d<bool>* domain, bool topology,
                                        size_t radius, float curvature_weight);
Routine<int>* GlobRoussonDericheRoutine(const Image3d<float>&&, const Image3d<bool>&,
                                        const Image3d<bool>*, bool, size_t, float) = delete;
Routine<int>* GlobRoussonDericheRoutine(const Image3d<float>&, const Image3d<bool>&&,
                                        const Image3d<bool>*, bool, size_t, float) = delete;
Routine<int>* LocRoussonDericheRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                                       const Image3d<bool>* domain, size_t radius,
                                       float curvature_weight);
Routine<int>* LocRoussonDericheRoutine(const Image3d<float>&&, const Image3d<bool>&,
                                       const Image3d<bool>*, size_t, float) = delete;
Routine<int>* LocRoussonDericheRoutine(const Image3d<float>&, const Image3d<bool>&&,
                                       const Image3d<bool>*, size_t, float) = delete;

// Every object of the label image labels (0 the background; size of the unframed image) at
// once, by the whole-front sweep of the global routines with the Chan-Vese (or Rousson-Deriche)
// speed, the curvature counted within each object. Touching objects never merge and keep their
// labels; Labels gives the object labels. separate_statistics gives every object its own mean
// (and variance), otherwise all objects share one. No topology preservation. Label images with
// fewer than 2 voxels along an axis (or 1 slice of a framed volume) are refused with
// "Incompatible image size!", then an image holding NaN as above.
Routine<int>* LabGlobChanVeseRoutine(const Image3d<float>& image,
                                     const Image3d<unsigned short>& labels,
                                     const Image3d<bool>* domain, size_t radius,
                                     float curvature_weight, float inside_weight,
                                     float outside_weight, bool separate_statistics);
Routine<int>* LabGlobChanVeseRoutine(const Image3d<float>&&, const Image3d<unsigned short>&,
                                     const Image3d<bool>*, size_t, float, float, float,
                                     bool) = delete;
Routine<int>* LabGlobChanVeseRoutine(const Image3d<float>&, const Image3d<unsigned short>&&,
                                     const Image3d<bool>*, size_t, float, float, float,
                                     bool) = delete;
Routine<int>* LabGlobRoussonDericheRoutine(const Image3d<float>& image,
                                           const Image3d<unsigned short>& labels,
                                           const Image3d<bool>* domain, size_t radius,
                                           float curvature_weight, bool separate_statistics);
Routine<int>* LabGlobRoussonDericheRoutine(const Image3d<float>&&, const Image3d<unsigned short>&,
                                           const Image3d<bool>*, size_t, float, bool) = delete;
Routine<int>* LabGlobRoussonDericheRoutine(const Image3d<float>&, const Image3d<unsigned short>&&,
                                           const Image3d<bool>*, size_t, float, bool) = delete;

}  // namespace ormo::fls
