#pragma once
// Maximum-weight assignment of a square matrix (Kuhn-Munkres, the Hungarian method with row and
// column labels, an equality graph of tight cells and augmenting paths).
#include <cstddef>
#include <vector>

namespace ormo::Registration {

// weights holds n * n values in row-major order (row i, column j at i * n + j). assignment
// becomes n entries, entry i the column given to row i; the columns are distinct and the total
// weight is the largest possible. To minimise a cost, pass negated costs or a bound minus each
// cost. Cells count as tight within an absolute 1e-10 of their labels. Throws InternalException
// "Kuhn-Munkres algorithm: The size of the weights matrix does not match parameter n." unless
// weights holds exactly n * n values, and "Kuhn-Munkres algorithm: Weights must be finite." for
// a NaN or infinite weight; assignment is untouched then. Instances: float and double.
template <class P>
void KuhnMunkres(size_t n, const std::vector<P>& weights, std::vector<size_t>& assignment);

extern template void KuhnMunkres(size_t, const std::vector<float>&, std::vector<size_t>&);
extern template void KuhnMunkres(size_t, const std::vector<double>&, std::vector<size_t>&);

}  // namespace ormo::Registration
