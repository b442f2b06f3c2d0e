#pragma once
// Helpers shared by the component-tree and watershed tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image3d.h"
#include "base/neighbourhood.h"
#include "test_util.h"

namespace ormo_test {

// Linear indices of the neighbours of voxel i under nb that lie inside img, in nb's order.
template <class T>
std::vector<size_t> InImageNeighbours(const ormo::Image3d<T>& img, size_t i,
                                      const ormo::Neighbourhood& nb) {
  std::vector<size_t> out;
  const auto p = img.GetPos(i);
  for (const auto& o : nb.offset) {
    const ormo::Vector3d<int> q(int(p.x) + o.x, int(p.y) + o.y, int(p.z) + o.z);
    if (img.Include(q)) out.push_back(img.GetIndex(q.x, q.y, q.z));
  }
  return out;
}

inline std::string ReportHead(const std::string& expression, const std::string& function) {
  return "Assertion (" + expression + ") failed in function " + function + " in file ";
}

}  // namespace ormo_test

// Expects statement to throw InternalException with the assertion reporter's text for this
// expression, function and description, at any file and line.
#define ORMO_EXPECT_REPORT(statement, expression, function, description)                  \
  do {                                                                                     \
    bool thrown_ = false;                                                                  \
    try {                                                                                  \
      statement;                                                                           \
    } catch (const ::ormo::InternalException& e_) {                                        \
      thrown_ = true;                                                                      \
      EXPECT_TRUE(::ormo_test::MatchesReportWithSite(                                      \
          e_.GetMessage(), ::ormo_test::ReportHead(expression, function),                  \
          std::string(".\nDescription: ") + description))                                  \
          << e_.GetMessage();                                                              \
    }                                                                                      \
    EXPECT_TRUE(thrown_) << #statement;                                                    \
  } while (0)
