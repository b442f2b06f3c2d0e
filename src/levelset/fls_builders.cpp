/*
 * Builds ready-wired level set routines: a public function checks its images, makes a grid, a
 * curvature window, a speed and the other parts, and returns a heap-allocated routine that the
 * caller owns. Three assemblers do the wiring: Assemble for curvature and edge speeds,
 * AssembleRegion for two-phase region speeds, AssembleLabelled for label images. The parts get the
 * grid, each other and the voxels as raw pointers without sizes. So the size checks come first,
 * the grid is made before whatever is built on it, and the 2D/3D flag those checks return steers
 * the choice of classes.
 */
#include "levelset/fls_builders.h"

#include <cmath>
#include <memory>
#include <type_traits>
#include <valarray>

#include "exceptions.h"
#include "levelset/fls_curvature.h"
#include "levelset/fls_grid.h"
#include "levelset/fls_initializer.h"
#include "levelset/fls_neighbourhood.h"
#include "levelset/fls_propagation.h"
#include "levelset/fls_region.h"
#include "levelset/fls_region_propagation.h"
#include "levelset/fls_result.h"
#include "levelset/fls_simple_point.h"
#include "levelset/fls_speed.h"

namespace ormo::fls {

namespace {

const char* const kIncompatibleSize = "Incompatible image size!";

// What every voxel-wise builder makes before the case is known; held here until the routine
// takes it, so a throw on the way leaks nothing.
struct Parts {
  // Declared first, so destroyed last: when a builder throws, the speed and the window, both made
  // from the grid, go while the grid still exists.
  std::unique_ptr<NHA_Base> grid;
  std::unique_ptr<NHA_CircularNeighbourhood> window;
  std::unique_ptr<SpeedFunction> speed;
};

// Checks a mask (and a given domain) of an unframed size and returns whether it is 3D.
bool CheckMasks(Image3d<bool> const& init, Image3d<bool> const* domain) {
  const Vector3d<size_t>& s = init.GetSize();
  // The minimum of 2 agrees with CheckFramed, where the smallest framed width of 4 leaves 2. One
  // slice is enough in z because a single slice is the 2D case.
  if (s.x < 2 || s.y < 2 || s.z < 1) throw InternalException(kIncompatibleSize);
  if (domain && domain->GetSize() != s) throw InternalException(kIncompatibleSize);
  return s.z > 1;
}

// gridSize is the framed size, not the mask's. This has to run before CurvatureForce and the speed
// builders, which read p.grid and p.window; the window is constructed from the grid, hence the
// order of the two assignments.
void MakeGrid(Parts& p, Vector3d<size_t> gridSize, Resolution const& res, size_t radius) {
  const Vector3d<float> r = res.GetRes();
  p.grid = std::make_unique<NHA_Base>(gridSize.x, gridSize.y, gridSize.z, r.x, r.y, r.z);
  p.window = std::make_unique<NHA_CircularNeighbourhood>(p.grid.get(), radius);
}

// Checks a framed float image and the masks of its unframed size; returns whether it is 3D.
// Framed volumes of 2 or 3 slices would frame 0 or 1 slices and run 2D classes on a 3D grid.
template <class Start>
bool CheckFramed(Image3d<float> const& image, Image3d<Start> const& init,
                 Image3d<bool> const* domain) {
  const Vector3d<size_t>& g = image.GetSize();
  // Has to come before the subtraction below: the sizes are unsigned, so a width of 1 minus 2
  // would wrap to a huge number instead of going negative.
  if (g.x < 4 || g.y < 4 || g.z == 0 || g.z == 2 || g.z == 3)
    throw InternalException(kIncompatibleSize);
  const bool deep = g.z > 1;
  // A 10x8x5 image needs masks of 8x6x3. A 10x8x1 image is 2D, has no frame in z and needs masks
  // of 8x6x1.
  const Vector3d<size_t> size = g - Vector3d<size_t>(2, 2, deep ? 2 : 0);
  if (init.GetSize() != size || (domain && domain->GetSize() != size))
    throw InternalException(kIncompatibleSize);
  return deep;
}

// The region statistics take every intensity: one NaN makes every mean NaN, and a NaN change
// measure passes for convergence.
void CheckIntensities(Image3d<float> const& image) {
  // The loop covers the whole framed image, so a NaN in the frame, or outside a given domain, is
  // refused as well.
  for (const float v : image)
    if (std::isnan(v)) throw InternalException("The intensity image contains NaN!");
}

// EdgeStopping takes any exponent other than 1 as 2, so this check must run first; without it an
// exponent of 3 would silently select the P2 function.
void CheckExponent(size_t exponent) {
  if (exponent != 1 && exponent != 2)
    throw InternalException("Unsupported exponent of the edge-stopping function!");
}

EdgeStoppingFunction* EdgeStopping(size_t exponent, const float* image) {
  if (exponent == 1) return new P1EdgeStoppingFunction(image);
  return new P2EdgeStoppingFunction(image);
}

// Grid and window of a framed image.
void MakeFramedGrid(Parts& p, Image3d<float> const& image, size_t radius) {
  // The image already carries the frame, so its size is used as it stands; MCMRoutine, which
  // starts from an unframed mask, adds the frame itself.
  MakeGrid(p, image.GetSize(), image.GetResolution(), radius);
}

// Needs MakeGrid to have run and the window still to be in p: Assemble later releases the window
// to the curvature, after which WindowScale would be given null. The force receives the address of
// the grid's counters, which ties it to this one grid.
std::unique_ptr<NHA_MeanCurvatureForce> CurvatureForce(const Parts& p) {
  return std::make_unique<NHA_MeanCurvatureForce>(p.grid->counters.data(),
                                                  WindowScale(p.window.get()));
}

// The geodesic speed with the given inflation: edge stopping by exponent, advection of the
// grid's dimension, both on the framed edge image.
void MakeGeodesicSpeed(Parts& p, bool deep, Image3d<float> const& image, size_t exponent,
                       std::unique_ptr<InflationForce> inflation, float curvature_weight,
                       float advection_weight) {
  // Each part keeps its own owner until all of them exist, so a throw while the advection force is
  // made still frees the edge function, the curvature force and the inflation.
  std::unique_ptr<EdgeStoppingFunction> edge(EdgeStopping(exponent, image.begin()));
  std::unique_ptr<NHA_MeanCurvatureForce> curvature = CurvatureForce(p);
  // The two arms of ?: need a common pointer type, which exists because one class of the pair
  // derives from the other. Two classes that merely share a base would not compile here; the same
  // holds for the other 2D/3D choices written this way.
  std::unique_ptr<AdvectionForce> advection(
      deep ? new NHA_AdvectionForce3D(p.grid.get(), image.begin())
           : new NHA_AdvectionForce(p.grid.get(), image.begin()));
  // From C++17 on, the memory for the speed is allocated before the constructor arguments are
  // evaluated, so a failed allocation comes before any release() and the four parts are still
  // freed by their owners.
  p.speed.reset(new GeodesicSpeedFunction(edge.release(), inflation.release(),
                                          curvature.release(), curvature_weight,
                                          advection.release(), advection_weight));
}

// Picks one of eight classes from topology, domain and deep: true, null and true give
// TP_NHA_Initializer3D. init and domain are bare pointers to voxels of the unframed size while g
// is framed, so the caller must have compared the sizes already.
std::unique_ptr<NHA_Initializer> MakeInitializer(NHA_Base* g, bool deep, bool topology,
                                                 const bool* init, const bool* domain) {
  NHA_Initializer* ini;
  if (topology) {
    if (domain)
      ini = deep ? new TP_NHA_DomainInitializer3D(g, init, domain)
                 : new TP_NHA_DomainInitializer(g, init, domain);
    else
      ini = deep ? new TP_NHA_Initializer3D(g, init) : new TP_NHA_Initializer(g, init);
  } else if (domain) {
    ini = deep ? new NHA_DomainInitializer3D(g, init, domain)
               : new NHA_DomainInitializer(g, init, domain);
  } else {
    ini = deep ? new NHA_Initializer3D(g, init) : new NHA_Initializer(g, init);
  }
  return std::unique_ptr<NHA_Initializer>(ini);
}

std::unique_ptr<NeighbourIndices> DirectNeighbours(Grid<int>* g, bool deep) {
  if (deep) return std::make_unique<NeighbourIndices3D_6>(g);
  return std::make_unique<NeighbourIndices2D_4>(g);
}

// The owning pointers hand their objects over once the routine holds them.
template <class... P>
void HandOver(P&... owned) {
  (owned.release(), ...);
}

// Direct neighbours (4 or 6) with the inside predicate -1 and the outside predicate 1, or above
// 0 for topology preservation.
std::unique_ptr<NHA_Neighbourhood> MakeNeighbourhood(Grid<int>* g, bool deep, bool topology) {
  // Under topology preservation a value of 2 also passes the outside predicate, which the equality
  // test would reject; the inside test is the same in both cases.
  std::unique_ptr<NHA_Predicate> outsidePredicate;
  if (topology)
    outsidePredicate.reset(new NHA_PredicateGreater<0>);
  else
    outsidePredicate.reset(new NHA_PredicateEqual<1>);
  std::unique_ptr<NHA_Predicate> insidePredicate(new NHA_PredicateEqual<-1>);
  std::unique_ptr<NeighbourIndices> indices = DirectNeighbours(g, deep);
  // The indices and both predicates pass to the neighbourhood, while g is only lent: the routine
  // receives the grid itself.
  return std::make_unique<NHA_Neighbourhood>(g, indices.release(), insidePredicate.release(),
                                             outsidePredicate.release());
}

// The routine of the case (3D, domain, topology), wired on one grid.
Routine<int>* Assemble(Parts& p, bool deep, const bool* init, const bool* domain, bool topology) {
  // Taken before p.grid is emptied in the return statement, as every part below is built on it. If
  // a step throws, the parts made here are destroyed first and the grid goes later, with the
  // caller's Parts.
  NHA_Base* g = p.grid.get();
  std::unique_ptr<NHA_PointInspector> inspector;
  // Only the TP routine takes an inspector; otherwise the pointer stays null and is not passed on.
  if (topology)
    inspector.reset(deep ? new NHA_SimplePointInspector3D(g) : new NHA_SimplePointInspector(g));
  std::unique_ptr<ResultCreator> creator(deep ? new NHA_ResultCreator3D(g)
                                              : new NHA_ResultCreator(g));
  // The curvature takes the window over but borrows the speed, which the routine receives below,
  // and the grid's queue. So p.speed must be set before Assemble is called, and whatever reads
  // p.window must be done by now.
  std::unique_ptr<NHA_Curvature> curvature(
      deep ? new NHA_Curvature3D(g, p.window.release(), p.speed.get(), &g->queue)
           : new NHA_Curvature(g, p.window.release(), p.speed.get(), &g->queue));
  std::unique_ptr<NHA_Neighbourhood> neighbourhood = MakeNeighbourhood(g, deep, topology);
  std::unique_ptr<NHA_Initializer> initializer = MakeInitializer(g, deep, topology, init, domain);
  // Each release() empties a different owner and g is not read again, so the order in which the
  // arguments are evaluated does not matter.
  if (topology)
    return new TP_NHA_Routine(p.grid.release(), initializer.release(), neighbourhood.release(),
                              p.speed.release(), curvature.release(), creator.release(),
                              inspector.release());
  return new NHA_Routine(p.grid.release(), initializer.release(), neighbourhood.release(),
                         p.speed.release(), curvature.release(), creator.release());
}

// Null stands for "no domain", and the initializer choices test for exactly that. Otherwise the
// result points into the caller's image; nothing is copied.
const bool* DomainVoxels(Image3d<bool> const* domain) { return domain ? domain->begin() : nullptr; }

// ---- region builders ---------------------------------------------------------------------------

enum class RegionModel { ChanVese, RoussonDeriche };

// The public builders fill this by position. The three weights are adjacent floats, so swapping
// two of them compiles without complaint.
struct RegionParameters {
  RegionModel model;
  size_t radius;
  // The inside and outside weights reach only the Chan-Vese speed; the Rousson-Deriche builders
  // pass 0 for both.
  float curvatureWeight, insideWeight, outsideWeight;
};

// The same eight-way choice as in MakeInitializer: no topology, a domain and a 2D grid give
// Reg_NHA_DomainInitializer. m is lent, and must be the manager that the speed and the routine
// also get.
std::unique_ptr<Reg_NHA_Initializer> MakeRegionInitializer(NHA_Grid* g, bool deep, bool topology,
                                                           const bool* init, const bool* domain,
                                                           ObjectManager* m) {
  Reg_NHA_Initializer* ini;
  if (topology) {
    if (domain)
      ini = deep ? new TP_Reg_NHA_DomainInitializer3D(g, init, m, domain)
                 : new TP_Reg_NHA_DomainInitializer(g, init, m, domain);
    else
      ini = deep ? new TP_Reg_NHA_Initializer3D(g, init, m) : new TP_Reg_NHA_Initializer(g, init, m);
  } else if (domain) {
    ini = deep ? new Reg_NHA_DomainInitializer3D(g, init, m, domain)
               : new Reg_NHA_DomainInitializer(g, init, m, domain);
  } else {
    ini = deep ? new Reg_NHA_Initializer3D(g, init, m) : new Reg_NHA_Initializer(g, init, m);
  }
  return std::unique_ptr<Reg_NHA_Initializer>(ini);
}

// The region speed of the model on the grid's counters and the window's scale.
std::unique_ptr<RegionSpeedFunction> MakeRegionSpeed(const RegionParameters& p, NHA_Grid* g,
                                                     const NHA_CircularNeighbourhood* window,
                                                     ObjectManager* manager) {
  std::unique_ptr<MeanCurvatureForce> force(
      new NHA_MeanCurvatureForce(g->counters.data(), WindowScale(window)));
  RegionSpeedFunction* speed;
  if (p.model == RegionModel::ChanVese)
    speed = new ChanVeseSpeedFunction(force.get(), p.curvatureWeight, manager, p.insideWeight,
                                      p.outsideWeight);
  else
    speed = new RoussonDericheSpeedFunction(force.get(), p.curvatureWeight, manager);
  // Given up only once the speed exists, so a throwing constructor still leaves the force to its
  // owner. Nothing between here and the returned unique_ptr can throw while speed is a raw
  // pointer.
  force.release();
  return std::unique_ptr<RegionSpeedFunction>(speed);
}

// A two-phase region routine: Grid is Glob_Reg_NHA_Base (global) or Loc_Reg_NHA_Base (local).
template <class GridType>
Routine<int>* AssembleRegion(const RegionParameters& p, Image3d<float> const& image,
                             Image3d<bool> const& init, Image3d<bool> const* domain,
                             bool topology) {
  // Both checks come before the first allocation. The one flag steers every 2D/3D choice below, so
  // the parts agree on the grid's dimension.
  const bool deep = CheckFramed(image, init, domain);
  CheckIntensities(image);
  const Vector3d<size_t>& gs = image.GetSize();
  const Vector3d<float> res = image.GetResolution().GetRes();
  // Locals are destroyed in reverse order, so on a throw the grid, declared first, outlives the
  // parts that were given g.
  auto grid = std::make_unique<GridType>(gs.x, gs.y, gs.z, res.x, res.y, res.z);
  GridType* g = grid.get();
  auto window = std::make_unique<NHA_CircularNeighbourhood>(g, p.radius);
  // One manager is shared by the speed, the initializer and the routine, and it works on the
  // framed image's voxels through a bare pointer.
  auto manager = std::make_unique<ObjectManager>(image.begin());
  std::unique_ptr<RegionSpeedFunction> speed = MakeRegionSpeed(p, g, window.get(), manager.get());
  std::unique_ptr<NHA_PointInspector> inspector;
  if (topology)
    inspector.reset(deep ? new NHA_SimplePointInspector3D(g) : new NHA_SimplePointInspector(g));
  std::unique_ptr<ResultCreator> creator(deep ? new NHA_ResultCreator3D(g)
                                              : new NHA_ResultCreator(g));
  std::unique_ptr<NHA_CurvatureBase> curvature(
      deep ? new NHA_CurvatureBase3D(g, window.get()) : new NHA_CurvatureBase(g, window.get()));
  // The curvature now owns the window. Releasing it before the constructor returned would leak it
  // on a throw; keeping it longer would delete it twice. MakeRegionSpeed has already read its
  // scale.
  window.release();
  std::unique_ptr<NHA_Neighbourhood> neighbourhood = MakeNeighbourhood(g, deep, topology);
  std::unique_ptr<Reg_NHA_Initializer> initializer = MakeRegionInitializer(
      g, deep, topology, init.begin(), DomainVoxels(domain), manager.get());
  Routine<int>* routine;
  // g has a different static type for each grid, so if constexpr compiles only the routines that
  // fit GridType.
  if constexpr (std::is_same_v<GridType, Glob_Reg_NHA_Base>) {
    if (topology)
      routine = new TP_Glob_Reg_NHA_Routine(g, manager.get(), initializer.get(),
                                            neighbourhood.get(), speed.get(), curvature.get(),
                                            creator.get(), inspector.get());
    else
      routine = new Glob_Reg_NHA_Routine(g, manager.get(), initializer.get(), neighbourhood.get(),
                                         speed.get(), curvature.get(), creator.get());
  } else {
    // This routine takes no inspector. Both local builders pass topology as false, so inspector is
    // null here; they have to keep doing so, as HandOver would release an inspector that no
    // routine owns.
    routine = new Loc_Reg_NHA_Routine(g, manager.get(), initializer.get(), neighbourhood.get(),
                                      speed.get(), curvature.get(), creator.get());
  }
  // The routine's constructor has returned and the routine owns the parts. An earlier release
  // would leak them if that constructor threw, and no release would delete them twice. Without
  // topology the inspector is null, and releasing null does nothing.
  HandOver(grid, manager, initializer, neighbourhood, speed, curvature, creator, inspector);
  return routine;
}

// The labelled region routine of the model over the label image.
Routine<int>* AssembleLabelled(const RegionParameters& p, Image3d<float> const& image,
                               Image3d<unsigned short> const& labels, Image3d<bool> const* domain,
                               bool separate) {
  // The label image takes the place of the start mask and follows the same size rule: two voxels
  // less than image in x and y, and in z when 3D.
  const bool deep = CheckFramed(image, labels, domain);
  CheckIntensities(image);
  const Vector3d<size_t>& gs = image.GetSize();
  const Vector3d<float> res = image.GetResolution().GetRes();
  auto grid = std::make_unique<Lab_Glob_Reg_NHA_Base>(gs.x, gs.y, gs.z, res.x, res.y, res.z);
  Lab_Glob_Reg_NHA_Base* g = grid.get();
  // Points at a member of the grid object, so it stays valid when ownership of the grid moves to
  // the routine. The creator, curvature, neighbourhood and initializer all get this pointer and so
  // work on the same labels.
  std::valarray<unsigned short>* l = &g->labels;
  auto window = std::make_unique<NHA_CircularNeighbourhood>(g, p.radius);
  // With separate, the manager also gets the address of the first label. Resizing a valarray
  // invalidates pointers to its elements, so the labels must keep their size from here on.
  std::unique_ptr<ObjectManager> manager(separate ? new LabObjectManager(image.begin(), &(*l)[0])
                                                  : new ObjectManager(image.begin()));
  std::unique_ptr<RegionSpeedFunction> speed = MakeRegionSpeed(p, g, window.get(), manager.get());
  std::unique_ptr<ResultCreator> creator(deep ? new Lab_NHA_ResultCreator3D(g, l)
                                              : new Lab_NHA_ResultCreator(g, l));
  std::unique_ptr<Lab_NHA_Curvature> curvature(
      deep ? new Lab_NHA_Curvature3D(g, window.get(), l) : new Lab_NHA_Curvature(g, window.get(), l));
  window.release();
  std::unique_ptr<NHA_Predicate> outsidePredicate(new NHA_PredicateEqual<1>);
  std::unique_ptr<NHA_Predicate> insidePredicate(new NHA_PredicateEqual<-1>);
  std::unique_ptr<NeighbourIndices> indices = DirectNeighbours(g, deep);
  auto neighbourhood = std::make_unique<Lab_NHA_Neighbourhood>(
      g, indices.release(), insidePredicate.release(), outsidePredicate.release(), l);
  const unsigned short* start = labels.begin();
  const bool* d = DomainVoxels(domain);
  std::unique_ptr<Lab_Reg_NHA_Initializer> initializer;
  // Four classes instead of eight, because the labelled routine has no topology-preserving form
  // here. For the same reason no inspector is made or handed over.
  if (d)
    initializer.reset(deep ? new Lab_Reg_NHA_DomainInitializer3D(g, l, manager.get(), start, d)
                           : new Lab_Reg_NHA_DomainInitializer(g, l, manager.get(), start, d));
  else
    initializer.reset(deep ? new Lab_Reg_NHA_Initializer3D(g, l, manager.get(), start)
                           : new Lab_Reg_NHA_Initializer(g, l, manager.get(), start));
  Routine<int>* routine =
      new Lab_Glob_Reg_NHA_Routine(g, manager.get(), initializer.get(), neighbourhood.get(),
                                   speed.get(), curvature.get(), creator.get());
  HandOver(grid, manager, initializer, neighbourhood, speed, curvature, creator);
  return routine;
}

}  // namespace

// Takes no intensity image: the mask's own size and resolution define the grid. A 5x5x1 mask gets
// a 7x7x1 grid, a 5x5x4 mask a 7x7x6 one.
Routine<int>* MCMRoutine(Image3d<bool> const& init, Image3d<bool> const* domain, size_t radius) {
  const bool deep = CheckMasks(init, domain);
  const Vector3d<size_t> frame(2, 2, deep ? 2 : 0);
  Parts p;
  MakeGrid(p, init.GetSize() + frame, init.GetResolution(), radius);
  std::unique_ptr<NHA_MeanCurvatureForce> force = CurvatureForce(p);
  p.speed.reset(new MeanCurvatureSpeedFunction(force.get(), 1.0f));
  force.release();
  return Assemble(p, deep, init.begin(), DomainVoxels(domain), false);
}

// image is framed, init and domain are not. The grid and window must be in p before the speed is
// made, and the speed before Assemble, which lends it to the curvature.
Routine<int>* SegRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                         const Image3d<bool>* domain, bool topology, size_t radius,
                         float inflation, float curvature_weight, float advection_weight,
                         size_t exponent) {
  const bool deep = CheckFramed(image, init, domain);
  CheckExponent(exponent);
  Parts p;
  MakeFramedGrid(p, image, radius);
  MakeGeodesicSpeed(p, deep, image, exponent, std::make_unique<ConstInflationForce>(inflation),
                    curvature_weight, advection_weight);
  return Assemble(p, deep, init.begin(), DomainVoxels(domain), topology);
}

Routine<int>* VarSegRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                            const Image3d<bool>* domain, bool topology, size_t radius,
                            const Image3d<float>& inflation_field, float curvature_weight,
                            float advection_weight, size_t exponent) {
  const bool deep = CheckFramed(image, init, domain);
  // The field has the framed size, unlike the masks: for a 10x8x1 image it is 10x8x1 while init is
  // 8x6x1. It is passed on as a bare pointer, so a mismatch could not be noticed later.
  if (inflation_field.GetSize() != image.GetSize())
    throw InternalException("Incompatible size of the inflation force field!");
  CheckExponent(exponent);
  Parts p;
  MakeFramedGrid(p, image, radius);
  MakeGeodesicSpeed(p, deep, image, exponent,
                    std::make_unique<VariableInflationForce>(inflation_field.begin()),
                    curvature_weight, advection_weight);
  return Assemble(p, deep, init.begin(), DomainVoxels(domain), topology);
}

// Topology preservation is always on here, hence no parameter for it. The speed has no advection
// part, and with a constant edge function there is no exponent to check.
Routine<int>* DefRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                         const Image3d<bool>* domain, size_t radius, float inflation,
                         float curvature_weight) {
  const bool deep = CheckFramed(image, init, domain);
  Parts p;
  MakeFramedGrid(p, image, radius);
  std::unique_ptr<NHA_MeanCurvatureForce> curvature = CurvatureForce(p);
  std::unique_ptr<InflationForce> inflationForce(new ConstInflationForce(inflation));
  std::unique_ptr<EdgeStoppingFunction> edge(new ConstEdgeStoppingFunction(image.begin()));
  p.speed.reset(new GeometricSpeedFunction(edge.release(), inflationForce.release(),
                                           curvature.release(), curvature_weight));
  return Assemble(p, deep, init.begin(), DomainVoxels(domain), true);
}

// The grid type given to AssembleRegion makes the routine global; topology then chooses between
// its plain and its TP form.
Routine<int>* GlobChanVeseRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                                  const Image3d<bool>* domain, bool topology, size_t radius,
                                  float curvature_weight, float inside_weight,
                                  float outside_weight) {
  return AssembleRegion<Glob_Reg_NHA_Base>(
      {RegionModel::ChanVese, radius, curvature_weight, inside_weight, outside_weight}, image,
      init, domain, topology);
}

// Differs from the global builder in the grid type, which selects the local routine. There is no
// topology parameter because that routine takes no inspector.
Routine<int>* LocChanVeseRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                                 const Image3d<bool>* domain, size_t radius,
                                 float curvature_weight, float inside_weight,
                                 float outside_weight) {
  return AssembleRegion<Loc_Reg_NHA_Base>(
      {RegionModel::ChanVese, radius, curvature_weight, inside_weight, outside_weight}, image,
      init, domain, false);
}

// The two zeros fill the inside and outside weights, which MakeRegionSpeed does not read for this
// model.
Routine<int>* GlobRoussonDericheRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                                        const Image3d<bool>* domain, bool topology,
                                        size_t radius, float curvature_weight) {
  return AssembleRegion<Glob_Reg_NHA_Base>(
      {RegionModel::RoussonDeriche, radius, curvature_weight, 0.0f, 0.0f}, image, init, domain,
      topology);
}

Routine<int>* LocRoussonDericheRoutine(const Image3d<float>& image, const Image3d<bool>& init,
                                       const Image3d<bool>* domain, size_t radius,
                                       float curvature_weight) {
  return AssembleRegion<Loc_Reg_NHA_Base>(
      {RegionModel::RoussonDeriche, radius, curvature_weight, 0.0f, 0.0f}, image, init, domain,
      false);
}

// separate_statistics affects only which object manager is made; the grid, speed and routine
// classes are the same either way.
Routine<int>* LabGlobChanVeseRoutine(const Image3d<float>& image,
                                     const Image3d<unsigned short>& labels,
                                     const Image3d<bool>* domain, size_t radius,
                                     float curvature_weight, float inside_weight,
                                     float outside_weight, bool separate_statistics) {
  return AssembleLabelled(
      {RegionModel::ChanVese, radius, curvature_weight, inside_weight, outside_weight}, image,
      labels, domain, separate_statistics);
}

Routine<int>* LabGlobRoussonDericheRoutine(const Image3d<float>& image,
                                           const Image3d<unsigned short>& labels,
                                           const Image3d<bool>* domain, size_t radius,
                                           float curvature_weight, bool separate_statistics) {
  return AssembleLabelled({RegionModel::RoussonDeriche, radius, curvature_weight, 0.0f, 0.0f},
                          image, labels, domain, separate_statistics);
}

}  // namespace ormo::fls
