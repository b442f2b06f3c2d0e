#pragma once
// Helpers of the labelled-image tests: records as comparable rows, and the comparison of two
// labelled images field by field.
#include <gtest/gtest.h>

#include <cstddef>
#include <tuple>
#include <vector>

#include "labels/labeled_image.h"

namespace ormo_test {

// Label, box offset, box size, count, border, value of one record.
using Row = std::tuple<size_t, size_t, size_t, size_t, size_t, size_t, size_t, size_t, bool, int>;

template <class L, class V>
Row RowOf(L label, const ormo::ComponentInfo<L, V>& c) {
  return Row(static_cast<size_t>(label), c.voi.offset.x, c.voi.offset.y, c.voi.offset.z,
             c.voi.size.x, c.voi.size.y, c.voi.size.z, c.volume, c.border,
             static_cast<int>(c.value));
}

template <class L, class V>
std::vector<Row> RowsOf(const ormo::LabeledImage3d<L, V>& li) {
  std::vector<Row> rows;
  for (const auto& e : li.components) rows.push_back(RowOf(e.first, e.second));
  return rows;
}

// Size, offset, resolution, voxels, highest label, displacement and every record.
template <class L, class V>
void ExpectSameLabels(const ormo::LabeledImage3d<L, V>& a, const ormo::LabeledImage3d<L, V>& b) {
  EXPECT_EQ(a.GetSize(), b.GetSize());
  EXPECT_EQ(a.GetOffset(), b.GetOffset());
  EXPECT_EQ(a.GetResolution().GetRes(), b.GetResolution().GetRes());
  EXPECT_EQ(std::vector<L>(a.begin(), a.end()), std::vector<L>(b.begin(), b.end()));
  EXPECT_EQ(a.max_label, b.max_label);
  EXPECT_EQ(a.displacement, b.displacement);
  EXPECT_EQ(RowsOf(a), RowsOf(b));
}

}  // namespace ormo_test
