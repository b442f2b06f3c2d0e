#pragma once
// Shared pieces of the optimal edge detector tests (Shen-Castan, Marr-Hildreth).
#include <functional>
#include <string>

#include "test_util.h"

namespace ormo_test {

// A detector with its numeric arguments bound.
template <class T>
using Detector = std::function<void(const ormo::Image3d<T>&, ormo::Image3d<T>&)>;

// in's resolution is refused with message after out has taken in's size, resolution, offset and
// description.
template <class T>
void ExpectResolutionRefused(const Detector<T>& run, const ormo::Image3d<T>& in,
                             const std::string& message) {
  ormo::Image3d<T> out;
  ORMO_EXPECT_THROW_MSG(run(in, out), ormo::InternalException, message);
  EXPECT_EQ(out.GetSize(), in.GetSize());
  EXPECT_EQ(out.GetResolution().GetRes(), in.GetResolution().GetRes());
  EXPECT_EQ(out.GetOffset(), in.GetOffset());
  EXPECT_EQ(out.GetDescription(), in.GetDescription());
}

// Metadata of the refusal tests: resolution (1, 1, 2), an offset and a description.
template <class T>
ormo::Image3d<T> UnequalResolutionImage() {
  ormo::Image3d<T> img;
  img.MakeRoom(6, 5, 4);
  img.SetResolution(ormo::Resolution(1, 1, 2));
  img.SetOffset(ormo::Vector3d<float>(3, 4, 5));
  img.SetDescription({{"k", "v"}});
  return img;
}

}  // namespace ormo_test
