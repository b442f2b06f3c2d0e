/*
 * Turns a start mask or label image into grid values and a start front. The constructors only
 * store pointers, so the arrays behind them must still exist when Initialize runs. Initialize
 * picks compile-time switches for a 3D grid, a domain mask and border voxels forced to the front,
 * and ends in the one general Pass. Pass asks a voxel source what is object and which neighbours
 * belong to it, and reports each written voxel back to that source for the statistics.
 */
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

// The start object of a mask.
template <class Sink>
struct MaskVoxels : Sink {
  MaskVoxels(const bool* init, Sink sink) : Sink(sink), init(init) {}
  bool Object(size_t m, size_t) const { return init[m]; }
  // A mask does not tell objects apart, so the asking voxel is ignored and touching blobs count as
  // one.
  bool Member(size_t, size_t n) const { return init[n]; }
  const bool* init;
};

// The start objects of a label image: every voxel's label is written first, so that a
// labelled manager counts it under that label.
struct LabelVoxels : Statistics {
  // Const, yet it writes through the labels pointer, so Pass has to call it for every domain voxel
  // and before the statistics. The image is read at m, the framed label array is written at gi.
  bool Object(size_t m, size_t gi) const {
    (*labels)[gi] = image[m];
    return image[m] != 0;
  }
  // Touching objects with labels 2 and 3 are not members of each other, so the voxels on both
  // sides of the contact become front.
  bool Member(size_t m, size_t n) const { return image[n] == image[m]; }
  std::valarray<unsigned short>* labels;
  const unsigned short* image;
};

// The one pass of every initialiser. Each voxel in the domain is 1 when it is not an object
// voxel, else -1 when its direct neighbours inside the image are members of its object (and
// in the domain; with kBorderFront it must also be off the image border), else front. Border
// flags are per row and per slice, so the work per voxel is a few comparisons; neighbours
// beyond the image border are never read.
template <bool kDeep, bool kDomain, bool kBorderFront, class Voxels>
void Pass(NHA_Grid& g, const Voxels& voxels, const bool* domain, std::vector<size_t>& front) {
  // The image size without the frame: a 6 x 5 grid gives w = 4 and h = 3. The subtraction is
  // unsigned, so a framed axis shorter than 2 would wrap to a huge count.
  const size_t w = g.sizeX - 2, h = g.sizeY - 2, d = kDeep ? g.sizeZ - 2 : 1;
  const size_t row = w, slice = w * h;
  // gi indexes the framed grid and m the dense image, and both must advance together. The first
  // image voxel lies past one frame row and column, and in 3D one frame slice: index 7 in a 6 x 5
  // slice.
  size_t gi = (kDeep ? g.sliceSize : 0) + g.sizeX + 1, m = 0;
  int* values = g.values.data();
  // The increments step over the frame: in a 6 x 5 slice the first row covers 7 to 10 and leaves
  // gi at 11, and adding 2 gives 13, the next row's start. After three rows gi is 25, and 2 * 6
  // more gives 37, which is index 7 of the next slice.
  for (size_t z = 0; z < d; ++z, gi += 2 * g.sizeX) {
    // Stays false in 2D, where the single slice would otherwise make every voxel a border voxel.
    const bool zBorder = kDeep && (z == 0 || z + 1 == d);
    for (size_t y = 0; y < h; ++y, gi += 2) {
      const bool yBorder = y == 0 || y + 1 == h;
      for (size_t x = 0; x < w; ++x, ++gi, ++m) {
        // The skip comes before Object, so value, label and statistics all stay untouched; the
        // loop header still moves gi and m on.
        if (kDomain && !domain[m]) continue;
        if (!voxels.Object(m, gi)) {
          values[gi] = 1;
          voxels.Outside(gi);
          continue;
        }
        // domain is null in the forms without a domain, and testing kDomain first keeps it from
        // being read.
        auto member = [&](size_t n) { return voxels.Member(m, n) && (!kDomain || domain[n]); };
        const bool border = zBorder || yBorder || x == 0 || x + 1 == w;
        // In a 4 x 3 image that is all mask and has no domain, kBorderFront makes the 10 border
        // voxels front and leaves 2 inside; without it all 12 are inside and the front is empty.
        bool inside = !(kBorderFront && border);
        if (inside) {
          // Each border test must stand before its member call: at x == 0, m - 1 is the last voxel
          // of the previous row, or wraps below zero at m = 0. A neighbour beyond the image thus
          // does not stop a voxel from being inside.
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
        voxels.Inside(gi);
      }
    }
  }
}

// A mask pass without or with statistics.
template <bool kDeep, bool kDomain, bool kTopology>
void Pass(NHA_Grid& g, const bool* init, const bool* domain, std::vector<size_t>& front) {
  // A const bool* would also fit the Voxels parameter of the general Pass, but this overload is
  // more specialised and wins; wrapping the mask sends the inner call to the general one.
  Pass<kDeep, kDomain, kTopology>(g, MaskVoxels<NoStatistics>(init, {}), domain, front);
}
template <bool kDeep, bool kDomain, bool kTopology>
void Pass(NHA_Grid& g, const bool* init, const bool* domain, std::vector<size_t>& front,
          Statistics statistics) {
  Pass<kDeep, kDomain, kTopology>(g, MaskVoxels<Statistics>(init, statistics), domain, front);
}

// Label images put every object voxel on the image border on the front.
template <bool kDeep, bool kDomain>
void LabelledPass(NHA_Grid& g, std::valarray<unsigned short>& labels, ObjectManager& manager,
                  const unsigned short* image, const bool* domain, std::vector<size_t>& front) {
  Pass<kDeep, kDomain, true>(g, LabelVoxels{{&manager}, &labels, image}, domain, front);
}

}  // namespace

NHA_Initializer::NHA_Initializer(NHA_Grid* grid, const bool* init) : grid(grid), init(init) {}
void NHA_Initializer::Initialize(std::vector<size_t>& front) {
  Pass<false, false, false>(*grid, init, nullptr, front);
}

NHA_Initializer3D::NHA_Initializer3D(NHA_Grid* grid, const bool* init)
    : NHA_Initializer(grid, init) {}
// The grid must be framed in z: with sizeZ = 1 the depth sizeZ - 2 would wrap.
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
// Besides a neighbour missing from the mask, a place on the image border or a direct neighbour
// outside the domain is enough to make a mask voxel front.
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
// A second run on the same front and manager would list the front again and hand every voxel to
// the manager again.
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
// The domain used here is the field of Reg_NHA_DomainInitializer, as the region forms do not
// derive from NHA_DomainInitializer.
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

// ---- labelled forms ----------------------------------------------------------------------------

Lab_Reg_NHA_Initializer::Lab_Reg_NHA_Initializer(NHA_Grid* grid,
                                                 std::valarray<unsigned short>* labels,
                                                 ObjectManager* manager,
                                                 const unsigned short* labelImage)
    : grid(grid), labels(labels), manager(manager), labelImage(labelImage) {}
// labels and manager are dereferenced here, so neither may be null, and labels must already be
// sized for the framed grid, since the pass assigns entries by grid index and never resizes it.
void Lab_Reg_NHA_Initializer::Initialize(std::vector<size_t>& front) {
  LabelledPass<false, false>(*grid, *labels, *manager, labelImage, nullptr, front);
}

Lab_Reg_NHA_Initializer3D::Lab_Reg_NHA_Initializer3D(NHA_Grid* grid,
                                                     std::valarray<unsigned short>* labels,
                                                     ObjectManager* manager,
                                                     const unsigned short* labelImage)
    : Lab_Reg_NHA_Initializer(grid, labels, manager, labelImage) {}
// A voxel whose neighbour in the next slice carries another label is front even when its own slice
// is uniform.
void Lab_Reg_NHA_Initializer3D::Initialize(std::vector<size_t>& front) {
  LabelledPass<true, false>(*grid, *labels, *manager, labelImage, nullptr, front);
}

Lab_Reg_NHA_DomainInitializer::Lab_Reg_NHA_DomainInitializer(
    NHA_Grid* grid, std::valarray<unsigned short>* labels, ObjectManager* manager,
    const unsigned short* labelImage, const bool* domain)
    : Lab_Reg_NHA_Initializer(grid, labels, manager, labelImage), domain(domain) {}
// Labels outside the domain are not written, so they keep what the array held before the call.
void Lab_Reg_NHA_DomainInitializer::Initialize(std::vector<size_t>& front) {
  LabelledPass<false, true>(*grid, *labels, *manager, labelImage, domain, front);
}

Lab_Reg_NHA_DomainInitializer3D::Lab_Reg_NHA_DomainInitializer3D(
    NHA_Grid* grid, std::valarray<unsigned short>* labels, ObjectManager* manager,
    const unsigned short* labelImage, const bool* domain)
    : Lab_Reg_NHA_DomainInitializer(grid, labels, manager, labelImage, domain) {}
// A domain voxel of label 2 with six neighbours of label 2 is still front when one of them lies
// outside the domain; its own label is written all the same.
void Lab_Reg_NHA_DomainInitializer3D::Initialize(std::vector<size_t>& front) {
  LabelledPass<true, true>(*grid, *labels, *manager, labelImage, domain, front);
}

}  // namespace ormo::fls
