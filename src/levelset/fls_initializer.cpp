#include "levelset/fls_initializer.h"

namespace ormo::fls {

namespace {

// Hands no voxel to region statistics.
struct NoStatistics {
  void Outside(size_t) const {}
  void Inside(size_t) const {}
};

// Hands every voxel that receives a value to the region statistics: 1 to the background, -1 and
// 0 to the object.
struct Statistics {
  ObjectManager* manager;
  void Outside(size_t gi) const { manager->AddToBackground(gi); }
  void Inside(size_t gi) const { manager->AddToObject(gi); }
};

// The one pass of all sixteen forms. Border flags are per row and per slice, so the work per
// voxel is a few comparisons; neighbours beyond the image border are never read.
template <bool kDeep, bool kDomain, bool kTopology, class Sink = NoStatistics>
void Pass(NHA_Grid& g, const bool* init, const bool* domain, std::vector<size_t>& front,
          Sink sink = Sink()) {
  const size_t w = g.sizeX - 2, h = g.sizeY - 2, d = kDeep ? g.sizeZ - 2 : 1;
  const size_t row = w, slice = w * h;
  auto member = [&](size_t m) { return init[m] && (!kDomain || domain[m]); };
  size_t gi = (kDeep ? g.sliceSize : 0) + g.sizeX + 1, m = 0;
  int* values = g.values.data();
  for (size_t z = 0; z < d; ++z, gi += 2 * g.sizeX) {
    const bool zBorder = kDeep && (z == 0 || z + 1 == d);
    for (size_t y = 0; y < h; ++y, gi += 2) {
      const bool yBorder = y == 0 || y + 1 == h;
      for (size_t x = 0; x < w; ++x, ++gi, ++m) {
        if (kDomain && !domain[m]) continue;
        if (!init[m]) {
          values[gi] = 1;
          sink.Outside(gi);
          continue;
        }
        const bool border = zBorder || yBorder || x == 0 || x + 1 == w;
        bool inside = !(kTopology && border);
        if (inside) {
          inside = (x == 0 || member(m - 1)) && (x + 1 == w || member(m + 1)) &&
                   (y == 0 || member(m - row)) && (y + 1 == h || member(m + row));
          if (kDeep)
            inside = inside && (z == 0 || member(m - slice)) && (z + 1 == d || member(m + slice));
        }
        if (inside) {
          values[gi] = -1;
        } else {
          values[gi] = 0;
          front.push_back(gi);
        }
        sink.Inside(gi);
      }
    }
  }
}

}  // namespace

NHA_Initializer::NHA_Initializer(NHA_Grid* grid, const bool* init) : grid(grid), init(init) {}
void NHA_Initializer::Initialize(std::vector<size_t>& front) {
  Pass<false, false, false>(*grid, init, nullptr, front);
}

NHA_Initializer3D::NHA_Initializer3D(NHA_Grid* grid, const bool* init)
    : NHA_Initializer(grid, init) {}
void NHA_Initializer3D::Initialize(std::vector<size_t>& front) {
  Pass<true, false, false>(*grid, init, nullptr, front);
}

NHA_DomainInitializer::NHA_DomainInitializer(NHA_Grid* grid, const bool* init, const bool* domain)
    : NHA_Initializer(grid, init), domain(domain) {}
void NHA_DomainInitializer::Initialize(std::vector<size_t>& front) {
  Pass<false, true, false>(*grid, init, domain, front);
}

NHA_DomainInitializer3D::NHA_DomainInitializer3D(NHA_Grid* grid, const bool* init,
                                                 const bool* domain)
    : NHA_DomainInitializer(grid, init, domain) {}
void NHA_DomainInitializer3D::Initialize(std::vector<size_t>& front) {
  Pass<true, true, false>(*grid, init, domain, front);
}

TP_NHA_Initializer::TP_NHA_Initializer(NHA_Grid* grid, const bool* init)
    : NHA_Initializer(grid, init) {}
void TP_NHA_Initializer::Initialize(std::vector<size_t>& front) {
  Pass<false, false, true>(*grid, init, nullptr, front);
}

TP_NHA_Initializer3D::TP_NHA_Initializer3D(NHA_Grid* grid, const bool* init)
    : TP_NHA_Initializer(grid, init) {}
void TP_NHA_Initializer3D::Initialize(std::vector<size_t>& front) {
  Pass<true, false, true>(*grid, init, nullptr, front);
}

TP_NHA_DomainInitializer::TP_NHA_DomainInitializer(NHA_Grid* grid, const bool* init,
                                                   const bool* domain)
    : NHA_DomainInitializer(grid, init, domain) {}
void TP_NHA_DomainInitializer::Initialize(std::vector<size_t>& front) {
  Pass<false, true, true>(*grid, init, domain, front);
}

TP_NHA_DomainInitializer3D::TP_NHA_DomainInitializer3D(NHA_Grid* grid, const bool* init,
                                                       const bool* domain)
    : TP_NHA_DomainInitializer(grid, init, domain) {}
void TP_NHA_DomainInitializer3D::Initialize(std::vector<size_t>& front) {
  Pass<true, true, true>(*grid, init, domain, front);
}

// ---- region forms ------------------------------------------------------------------------------

Reg_NHA_Initializer::Reg_NHA_Initializer(NHA_Grid* grid, const bool* init, ObjectManager* manager)
    : NHA_Initializer(grid, init), manager(manager) {}
void Reg_NHA_Initializer::Initialize(std::vector<size_t>& front) {
  Pass<false, false, false>(*grid, init, nullptr, front, Statistics{manager});
}

Reg_NHA_Initializer3D::Reg_NHA_Initializer3D(NHA_Grid* grid, const bool* init,
                                             ObjectManager* manager)
    : Reg_NHA_Initializer(grid, init, manager) {}
void Reg_NHA_Initializer3D::Initialize(std::vector<size_t>& front) {
  Pass<true, false, false>(*grid, init, nullptr, front, Statistics{manager});
}

Reg_NHA_DomainInitializer::Reg_NHA_DomainInitializer(NHA_Grid* grid, const bool* init,
                                                     ObjectManager* manager, const bool* domain)
    : Reg_NHA_Initializer(grid, init, manager), domain(domain) {}
void Reg_NHA_DomainInitializer::Initialize(std::vector<size_t>& front) {
  Pass<false, true, false>(*grid, init, domain, front, Statistics{manager});
}

Reg_NHA_DomainInitializer3D::Reg_NHA_DomainInitializer3D(NHA_Grid* grid, const bool* init,
                                                         ObjectManager* manager,
                                                         const bool* domain)
    : Reg_NHA_DomainInitializer(grid, init, manager, domain) {}
void Reg_NHA_DomainInitializer3D::Initialize(std::vector<size_t>& front) {
  Pass<true, true, false>(*grid, init, domain, front, Statistics{manager});
}

TP_Reg_NHA_Initializer::TP_Reg_NHA_Initializer(NHA_Grid* grid, const bool* init,
                                               ObjectManager* manager)
    : Reg_NHA_Initializer(grid, init, manager) {}
void TP_Reg_NHA_Initializer::Initialize(std::vector<size_t>& front) {
  Pass<false, false, true>(*grid, init, nullptr, front, Statistics{manager});
}

TP_Reg_NHA_Initializer3D::TP_Reg_NHA_Initializer3D(NHA_Grid* grid, const bool* init,
                                                   ObjectManager* manager)
    : TP_Reg_NHA_Initializer(grid, init, manager) {}
void TP_Reg_NHA_Initializer3D::Initialize(std::vector<size_t>& front) {
  Pass<true, false, true>(*grid, init, nullptr, front, Statistics{manager});
}

TP_Reg_NHA_DomainInitializer::TP_Reg_NHA_DomainInitializer(NHA_Grid* grid, const bool* init,
                                                           ObjectManager* manager,
                                                           const bool* domain)
    : Reg_NHA_DomainInitializer(grid, init, manager, domain) {}
void TP_Reg_NHA_DomainInitializer::Initialize(std::vector<size_t>& front) {
  Pass<false, true, true>(*grid, init, domain, front, Statistics{manager});
}

TP_Reg_NHA_DomainInitializer3D::TP_Reg_NHA_DomainInitializer3D(NHA_Grid* grid, const bool* init,
                                                               ObjectManager* manager,
                                                               const bool* domain)
    : TP_Reg_NHA_DomainInitializer(grid, init, manager, domain) {}
void TP_Reg_NHA_DomainInitializer3D::Initialize(std::vector<size_t>& front) {
  Pass<true, true, true>(*grid, init, domain, front, Statistics{manager});
}

}  // namespace ormo::fls
