#pragma once
// Comparing label images up to relabelling, for segmentations whose label numbers depend on the
// visiting order while the partition does not.
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace ormo_test {

// Whether a and b are the same partition: the label `unassigned` (watershed or ambiguous voxels)
// in the same places and a one-to-one map between the other labels.
inline ::testing::AssertionResult SamePartition(const std::vector<int>& a,
                                                const std::vector<int>& b, int unassigned = -1) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  std::map<int, int> ab, ba;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] == unassigned) != (b[i] == unassigned))
      return ::testing::AssertionFailure() << "voxel " << i << ": " << a[i] << " and " << b[i];
    if (a[i] == unassigned) continue;
    const auto x = ab.emplace(a[i], b[i]);
    const auto y = ba.emplace(b[i], a[i]);
    if (x.first->second != b[i] || y.first->second != a[i])
      return ::testing::AssertionFailure()
             << "voxel " << i << ": labels " << a[i] << " and " << b[i] << " do not correspond";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ormo_test
