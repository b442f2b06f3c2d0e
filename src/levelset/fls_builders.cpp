#include "levelset/fls_builders.h"

#include <memory>

#include "exceptions.h"
#include "levelset/fls_curvature.h"
#include "levelset/fls_grid.h"
#include "levelset/fls_initializer.h"
#include "levelset/fls_neighbourhood.h"
#include "levelset/fls_propagation.h"
#include "levelset/fls_result.h"

namespace ormo::fls {

namespace {

const char* const kIncompatibleSize = "Incompatible image size!";

// What every voxel-wise builder makes before the case is known; held here until the routine
// takes it, so a throw on the way leaks nothing.
struct Parts {
  std::unique_ptr<NHA_Base> grid;
  std::unique_ptr<NHA_CircularNeighbourhood> window;
  std::unique_ptr<SpeedFunction> speed;
};

// Checks a mask (and a given domain) of an unframed size and returns whether it is 3D.
bool CheckMasks(Image3d<bool> const& init, Image3d<bool> const* domain) {
  const Vector3d<size_t>& s = init.GetSize();
  if (s.x < 2 || s.y < 2 || s.z < 1) throw InternalException(kIncompatibleSize);
  if (domain && domain->GetSize() != s) throw InternalException(kIncompatibleSize);
  return s.z > 1;
}

void MakeGrid(Parts& p, Vector3d<size_t> gridSize, Resolution const& res, size_t radius) {
  const Vector3d<float> r = res.GetRes();
  p.grid = std::make_unique<NHA_Base>(gridSize.x, gridSize.y, gridSize.z, r.x, r.y, r.z);
  p.window = std::make_unique<NHA_CircularNeighbourhood>(p.grid.get(), radius);
}

// The routine of the case (3D, domain), wired on one grid.
Routine<int>* Assemble(Parts& p, bool deep, const bool* init, const bool* domain) {
  NHA_Base* g = p.grid.get();
  std::unique_ptr<ResultCreator> creator(deep ? new NHA_ResultCreator3D(g)
                                              : new NHA_ResultCreator(g));
  std::unique_ptr<NHA_Curvature> curvature(
      deep ? new NHA_Curvature3D(g, p.window.release(), p.speed.get(), &g->queue)
           : new NHA_Curvature(g, p.window.release(), p.speed.get(), &g->queue));
  std::unique_ptr<NeighbourIndices> indices(deep ? static_cast<NeighbourIndices*>(
                                                       new NeighbourIndices3D_6(g))
                                                 : new NeighbourIndices2D_4(g));
  std::unique_ptr<NHA_Predicate> outsidePredicate(new NHA_PredicateEqual<1>);
  std::unique_ptr<NHA_Predicate> insidePredicate(new NHA_PredicateEqual<-1>);
  std::unique_ptr<NHA_Neighbourhood> neighbourhood(new NHA_Neighbourhood(
      g, indices.release(), insidePredicate.release(), outsidePredicate.release()));
  std::unique_ptr<NHA_Initializer> initializer;
  if (domain)
    initializer.reset(deep ? new NHA_DomainInitializer3D(g, init, domain)
                           : new NHA_DomainInitializer(g, init, domain));
  else
    initializer.reset(deep ? new NHA_Initializer3D(g, init) : new NHA_Initializer(g, init));
  return new NHA_Routine(p.grid.release(), initializer.release(), neighbourhood.release(),
                         p.speed.release(), curvature.release(), creator.release());
}

}  // namespace

Routine<int>* MCMRoutine(Image3d<bool> const& init, Image3d<bool> const* domain, size_t radius) {
  const bool deep = CheckMasks(init, domain);
  const Vector3d<size_t> frame(2, 2, deep ? 2 : 0);
  Parts p;
  MakeGrid(p, init.GetSize() + frame, init.GetResolution(), radius);
  p.speed = std::make_unique<MeanCurvatureSpeedFunction>(
      new NHA_MeanCurvatureForce(p.grid->counters.data(), WindowScale(p.window.get())), 1.0f);
  return Assemble(p, deep, init.begin(), domain ? domain->begin() : nullptr);
}

}  // namespace ormo::fls
