#pragma once
// Front initialisers: one raster pass over the image writes the start value of every image voxel
// into the framed grid and lists the grid indices of the start front, in increasing order.
//
// Plain forms: a voxel outside the initial mask is 1; a mask voxel whose direct neighbours that
// lie inside the image (4 in 2D, 6 in 3D) are all mask voxels is -1; any other mask voxel is
// front (0, listed). Domain forms leave voxels outside the domain at 5 (unlisted) and count a
// neighbour outside the domain like one outside the mask. Topology-preserving (TP_) forms put
// every mask voxel on the image border on the front, so no inside voxel ever touches a 5.
// The masks are dense arrays of the image size, x fastest; they are read only by Initialize.
#include <cstddef>
#include <valarray>
#include <vector>

#include "levelset/fls_grid.h"
#include "levelset/fls_region.h"

namespace ormo::fls {

class NHA_Initializer {
 public:
  NHA_Initializer(NHA_Grid* grid, const bool* init);
  virtual ~NHA_Initializer() = default;
  NHA_Initializer(const NHA_Initializer&) = delete;
  NHA_Initializer& operator=(const NHA_Initializer&) = delete;

  // Writes the start values and appends the start front to front (which is not cleared).
  virtual void Initialize(std::vector<size_t>& front);

 protected:
  NHA_Grid* grid;
  const bool* init;
};

class NHA_Initializer3D : public NHA_Initializer {
 public:
  NHA_Initializer3D(NHA_Grid* grid, const bool* init);
  void Initialize(std::vector<size_t>& front) override;
};

class NHA_DomainInitializer : public NHA_Initializer {
 public:
  NHA_DomainInitializer(NHA_Grid* grid, const bool* init, const bool* domain);
  void Initialize(std::vector<size_t>& front) override;

 protected:
  const bool* domain;
};

class NHA_DomainInitializer3D : public NHA_DomainInitializer {
 public:
  NHA_DomainInitializer3D(NHA_Grid* grid, const bool* init, const bool* domain);
  void Initialize(std::vector<size_t>& front) override;
};

class TP_NHA_Initializer : public NHA_Initializer {
 public:
  TP_NHA_Initializer(NHA_Grid* grid, const bool* init);
  void Initialize(std::vector<size_t>& front) override;
};

class TP_NHA_Initializer3D : public TP_NHA_Initializer {
 public:
  TP_NHA_Initializer3D(NHA_Grid* grid, const bool* init);
  void Initialize(std::vector<size_t>& front) override;
};

class TP_NHA_DomainInitializer : public NHA_DomainInitializer {
 public:
  TP_NHA_DomainInitializer(NHA_Grid* grid, const bool* init, const bool* domain);
  void Initialize(std::vector<size_t>& front) override;
};

class TP_NHA_DomainInitializer3D : public TP_NHA_DomainInitializer {
 public:
  TP_NHA_DomainInitializer3D(NHA_Grid* grid, const bool* init, const bool* domain);
  void Initialize(std::vector<size_t>& front) override;
};

// Region forms: the same values, front and order as their counterparts, and in the same pass
// every voxel that receives a value goes to the manager's statistics (1 to the background, -1
// and 0 to the object); voxels outside the domain go nowhere. The sums add to what the manager
// holds. The manager is not owned.
class Reg_NHA_Initializer : public NHA_Initializer {
 public:
  Reg_NHA_Initializer(NHA_Grid* grid, const bool* init, ObjectManager* manager);
  void Initialize(std::vector<size_t>& front) override;

 protected:
  ObjectManager* manager;
};

class Reg_NHA_Initializer3D : public Reg_NHA_Initializer {
 public:
  Reg_NHA_Initializer3D(NHA_Grid* grid, const bool* init, ObjectManager* manager);
  void Initialize(std::vector<size_t>& front) override;
};

class Reg_NHA_DomainInitializer : public Reg_NHA_Initializer {
 public:
  Reg_NHA_DomainInitializer(NHA_Grid* grid, const bool* init, ObjectManager* manager,
                            const bool* domain);
  void Initialize(std::vector<size_t>& front) override;

 protected:
  const bool* domain;
};

class Reg_NHA_DomainInitializer3D : public Reg_NHA_DomainInitializer {
 public:
  Reg_NHA_DomainInitializer3D(NHA_Grid* grid, const bool* init, ObjectManager* manager,
                              const bool* domain);
  void Initialize(std::vector<size_t>& front) override;
};

class TP_Reg_NHA_Initializer : public Reg_NHA_Initializer {
 public:
  TP_Reg_NHA_Initializer(NHA_Grid* grid, const bool* init, ObjectManager* manager);
  void Initialize(std::vector<size_t>& front) override;
};

class TP_Reg_NHA_Initializer3D : public TP_Reg_NHA_Initializer {
 public:
  TP_Reg_NHA_Initializer3D(NHA_Grid* grid, const bool* init, ObjectManager* manager);
  void Initialize(std::vector<size_t>& front) override;
};

class TP_Reg_NHA_DomainInitializer : public Reg_NHA_DomainInitializer {
 public:
  TP_Reg_NHA_DomainInitializer(NHA_Grid* grid, const bool* init, ObjectManager* manager,
                               const bool* domain);
  void Initialize(std::vector<size_t>& front) override;
};

class TP_Reg_NHA_DomainInitializer3D : public TP_Reg_NHA_DomainInitializer {
 public:
  TP_Reg_NHA_DomainInitializer3D(NHA_Grid* grid, const bool* init, ObjectManager* manager,
                                 const bool* domain);
  void Initialize(std::vector<size_t>& front) override;
};

// Labelled forms: labelImage (of the image size, not owned) holds 0 for the background and a
// label per object. Every voxel's label goes to the grid's label array; 0 voxels are outside,
// object voxels inside when they lie off the image border and their direct neighbours carry
// the same label (and lie in the domain), front otherwise. Statistics as for the region forms,
// under the voxel's label with a LabObjectManager. Domain forms leave voxels outside the domain
// at 5 with label 0 and uncounted.
class Lab_Reg_NHA_Initializer {
 public:
  Lab_Reg_NHA_Initializer(NHA_Grid* grid, std::valarray<unsigned short>* labels,
                          ObjectManager* manager, const unsigned short* labelImage);
  virtual ~Lab_Reg_NHA_Initializer() = default;
  Lab_Reg_NHA_Initializer(const Lab_Reg_NHA_Initializer&) = delete;
  Lab_Reg_NHA_Initializer& operator=(const Lab_Reg_NHA_Initializer&) = delete;

  // Appends the start front to front (which is not cleared).
  virtual void Initialize(std::vector<size_t>& front);

 protected:
  NHA_Grid* grid;
  std::valarray<unsigned short>* labels;
  ObjectManager* manager;
  const unsigned short* labelImage;
};

class Lab_Reg_NHA_Initializer3D : public Lab_Reg_NHA_Initializer {
 public:
  Lab_Reg_NHA_Initializer3D(NHA_Grid* grid, std::valarray<unsigned short>* labels,
                            ObjectManager* manager, const unsigned short* labelImage);
  void Initialize(std::vector<size_t>& front) override;
};

class Lab_Reg_NHA_DomainInitializer : public Lab_Reg_NHA_Initializer {
 public:
  Lab_Reg_NHA_DomainInitializer(NHA_Grid* grid, std::valarray<unsigned short>* labels,
                                ObjectManager* manager, const unsigned short* labelImage,
                                const bool* domain);
  void Initialize(std::vector<size_t>& front) override;

 protected:
  const bool* domain;
};

class Lab_Reg_NHA_DomainInitializer3D : public Lab_Reg_NHA_DomainInitializer {
 public:
  Lab_Reg_NHA_DomainInitializer3D(NHA_Grid* grid, std::valarray<unsigned short>* labels,
                                  ObjectManager* manager, const unsigned short* labelImage,
                                  const bool* domain);
  void Initialize(std::vector<size_t>& front) override;
};

}  // namespace ormo::fls
