#pragma once
// Helpers shared by the tests of the marker-driven watersheds and the contour dynamics: a prompt
// that records the asking checks, and invariants of label images.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "image3d.h"
#include "base/assertion.h"
#include "base/neighbourhood.h"
#include "test_util.h"
#include "tree_test_util.h"

namespace ormo_test {

// While alive, answers every asking check with No and keeps its text.
class PromptRecorder {
 public:
  PromptRecorder() {
    previous_ = ormo::SetAssertionPromptHook([this](const ormo::AssertionPrompt& p) {
      texts.push_back(p.text);
      return ormo::AssertionAnswer::kNo;
    });
  }
  ~PromptRecorder() { ormo::SetAssertionPromptHook(previous_); }
  PromptRecorder(const PromptRecorder&) = delete;
  PromptRecorder& operator=(const PromptRecorder&) = delete;

  std::vector<std::string> texts;

 private:
  ormo::AssertionPromptHook previous_;
};

// Whether text is the asking report of a site with an ignore counter, at any file and line.
inline bool IsAskingReport(const std::string& text, const std::string& expression,
                           const std::string& function, const std::string& description) {
  const std::string tail = (description.empty() ? std::string(".") : ".\nDescription: " + description) +
                           "\nBreak the execution? Cancel ignores this assertion forever.";
  return MatchesReportWithSite(text, ReportHead(expression, function), tail);
}

// A marker image of in's size and properties with no marker.
template <class T>
ormo::Image3d<size_t> NoMarkers(const ormo::Image3d<T>& in) {
  ormo::Image3d<size_t> marker;
  marker.CopyImageProperties(in);
  marker.SetAllVoxels(0);
  return marker;
}

// Whether every non-zero label of out forms one region connected under nb that holds all
// voxels of that label in marker (labels of out are the marker's).
inline ::testing::AssertionResult BasinsGrowFromTheirMarkers(const ormo::Image3d<size_t>& marker,
                                                             const ormo::Image3d<size_t>& out,
                                                             const ormo::Neighbourhood& nb) {
  const size_t n = out.GetImageSize();
  std::vector<char> seen(n, 0);
  std::set<size_t> labels;
  for (size_t i = 0; i < n; ++i) {
    if (marker.GetVoxel(i) != 0 && out.GetVoxel(i) != marker.GetVoxel(i))
      return ::testing::AssertionFailure() << "marker voxel " << i << " lost its label";
    if (out.GetVoxel(i) == 0 || seen[i]) continue;
    const size_t l = out.GetVoxel(i);
    if (!labels.insert(l).second)
      return ::testing::AssertionFailure() << "label " << l << " is split at voxel " << i;
    std::vector<size_t> queue{i};
    seen[i] = 1;
    bool hasMarker = false;
    for (size_t k = 0; k < queue.size(); ++k) {
      hasMarker = hasMarker || marker.GetVoxel(queue[k]) == l;
      for (const size_t j : InImageNeighbours(out, queue[k], nb))
        if (!seen[j] && out.GetVoxel(j) == l) {
          seen[j] = 1;
          queue.push_back(j);
        }
    }
    if (!hasMarker) return ::testing::AssertionFailure() << "label " << l << " has no marker";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ormo_test
