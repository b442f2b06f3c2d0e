#include "pde/diffusion_kernels.h"

#include "base/blas.h"

namespace ormo::diffusion {

void SymmetricEigen3D(const double tensor[6], double eigval[3], double eigvec[9]) {
  // Column-major 3 x 3 with the upper triangle set; its columns become the eigenvectors.
  double* a = eigvec;
  a[0] = tensor[0];
  a[3] = tensor[1];
  a[6] = tensor[2];
  a[4] = tensor[3];
  a[7] = tensor[4];
  a[8] = tensor[5];
  a[1] = a[2] = a[5] = 0;
  const int n = 3, lda = 3, lwork = 102;
  double work[102];
  int info = 0;
  dsyev_("V", "U", &n, a, &lda, eigval, work, &lwork, &info, 1, 1);
  if (info != 0) throw InternalException("SymmetricEigen3D: dsyev_ failed.");
}

}  // namespace ormo::diffusion
