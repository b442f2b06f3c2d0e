#pragma once
// The contract of operations that accept their input as their output: an in-place call ends
// with the size, resolution, offset and description of the out-of-place call. (Voxels are the
// families' own tests: some leave unwritten voxels as the output held them.)
#include <gtest/gtest.h>

#include <string>

#include "image3d.h"

namespace ormo_test {

// Gives img properties that differ from a fresh image's on every count: an anisotropic defined
// resolution, an offset on every axis and a description of two entries. (In place: a copy made
// by the copy constructor would drop the description.)
template <class T>
void GiveProperties(ormo::Image3d<T>& img) {
  img.SetResolution(ormo::Resolution(ormo::Vector3d<float>(2.0f, 1.0f, 0.5f)));
  img.SetOffset(ormo::Vector3d<float>(1.5f, -2.0f, 3.25f));
  img.SetDescription({{"Sample", "kidney 7"}, {"Stain", "DAPI"}});
}

template <class T>
void ExpectSameProperties(const ormo::Image3d<T>& actual, const ormo::Image3d<T>& expected,
                          const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(actual.GetSize(), expected.GetSize());
  EXPECT_EQ(actual.GetResolution().IsDefined(), expected.GetResolution().IsDefined());
  EXPECT_EQ(actual.GetResolution().GetRes(), expected.GetResolution().GetRes());
  EXPECT_EQ(actual.GetOffset(), expected.GetOffset());
  EXPECT_EQ(actual.GetDescription(), expected.GetDescription());
}

// op(in, out) run with out == in gives the image that op gives into a separate output. That
// output starts with the input's resolution, offset and description (no voxels), so operations
// that copy the input's properties and those that keep the output's own are held to the same
// result.
template <class T, class Op>
void ExpectInPlaceAsOutOfPlace(const ormo::Image3d<T>& input, Op op, const std::string& what) {
  ASSERT_FALSE(input.GetDescription().empty()) << what;
  ormo::Image3d<T> out;
  out.SetResolution(input.GetResolution());
  out.SetOffset(input.GetOffset());
  out.SetDescription(input.GetDescription());
  op(input, out);
  ormo::Image3d<T> same = input;
  same.SetDescription(input.GetDescription());  // assignment keeps the target's description
  op(same, same);
  ExpectSameProperties(same, out, what);
}

// An operation that only works in place, op(img), keeps img's size, resolution, offset and
// description.
template <class T, class Op>
void ExpectInPlaceKeepsProperties(const ormo::Image3d<T>& input, Op op, const std::string& what) {
  ASSERT_FALSE(input.GetDescription().empty()) << what;
  ormo::Image3d<T> img = input;
  img.SetDescription(input.GetDescription());
  op(img);
  ExpectSameProperties(img, input, what);
}

}  // namespace ormo_test
