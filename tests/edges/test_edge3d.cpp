// Mask edge operators across slices: Sobel, Roberts and Laplace, and the resolution-aware Sobel
// and Roberts.
#include <cmath>

#include "edges/edge3d.h"
#include "edge_test_util.h"
#include "in_place_test_util.h"

using namespace ormo;
using namespace ormo_test;

namespace {

// The operators exported for T: AnisoSobel3D has no bool instance, AnisotropicRoberts3D only
// colour ones.
template <class T>
std::vector<NamedOp<T>> Ops3D() {
  // Each entry pairs an operator with the region of voxels it computes. The expected values are
  // checked inside that region, so a wrong region would compare voxels the mask does not fit.
  std::vector<NamedOp<T>> ops = {{"Sobel3D", &Sobel3D<T>, Region::k3x3x3},
                                 {"Roberts3D", &Roberts3D<T>, Region::k2x2x2},
                                 {"Laplace3D", &Laplace3D<T>, Region::k3x3x3}};
  // The branch is discarded at compile time for bool, so no address is taken of an instance that
  // would fail to link.
  if constexpr (!std::is_same_v<T, bool>) ops.push_back({"AnisoSobel3D", &AnisoSobel3D<T>, Region::k3x3x3});
  // Component<T>::type differs from T just for colour voxels, which is how this test tells them
  // from grey ones.
  if constexpr (!std::is_same_v<T, typename Component<T>::type>)
    ops.push_back({"AnisotropicRoberts3D", &AnisotropicRoberts3D<T>, Region::k2x2x2});
  return ops;
}

// The smoothing weights 1, 2, 1 for d = -1, 0, 1. The argument must stay within -1 to 1.
int W(int d) { return 2 - std::abs(d); }

// The trilinear sample, interpolating along x, then y, then z in float.
template <class C>
float Trilinear(const Image3d<C>& img, float px, float py, float pz) {
  // At a whole coordinate floor and ceil give the same index, so the weight is 0 and no voxel
  // beyond it is read. At 2.5 they give 2 and 3 with weight 0.5. A floor + 1 in place of ceil
  // would read outside the volume for samples on the last plane.
  const float x[2] = {std::floor(px), std::ceil(px)}, y[2] = {std::floor(py), std::ceil(py)},
              z[2] = {std::floor(pz), std::ceil(pz)};
  const float tx = px - x[0], ty = py - y[0], tz = pz - z[0];
  float b[2];
  for (int c = 0; c < 2; ++c) {
    float a[2];
    for (int k = 0; k < 2; ++k) {
      const C v0 = img.GetVoxel(size_t(x[0]), size_t(y[k]), size_t(z[c]));
      const C v1 = img.GetVoxel(size_t(x[1]), size_t(y[k]), size_t(z[c]));
      // Integer voxels are subtracted as int and then converted. Floating voxels must be
      // subtracted in float, since a cast to int would cut off their fractions.
      const float diff = std::is_floating_point_v<C> ? float(v1) - float(v0) : float(int(v1) - int(v0));
      a[k] = float(v0) + tx * diff;
    }
    // b[c] is the value in plane z[c], found from the two x results at y[0] and y[1]. The last
    // step blends the two planes.
    b[c] = a[0] + ty * (a[1] - a[0]);
  }
  return b[0] + tz * (b[1] - b[0]);
}

// Adds 0.5 and cuts off the fraction, so 0.6 becomes 1 and 0.3 becomes 0. When Truncate returns
// false the response is 0, not a limit value, and the float test with huge, infinite and NaN
// voxels relies on this.
long long Rounded(double magnitude) {
  long long r = 0;
  return Truncate(static_cast<float>(magnitude + 0.5), r) ? r : 0;
}

// The operators written out voxel by voxel from their definitions; f are the axis factors of the
// resolution-aware ones.
template <class C>
long long ReferenceResponse(const std::string& name, const Image3d<C>& in, long x, long y, long z,
                            Vector3d<float> f) {
  if (name == "Sobel3D" || name == "AnisoSobel3D") {
    const bool aniso = name == "AnisoSobel3D";
    // The sums are kept in float and the voxels are visited with x innermost. Float addition
    // depends on its order, so another loop order or type can change a result that lies close to a
    // rounding boundary.
    float gx = 0, gz = 0, gy = 0;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // The resolution-aware form moves each mask sample to offset times factor and
          // interpolates there, while the mask weights stay the same.
          const float v = aniso ? Trilinear(in, float(x) + dx * f.x, float(y) + dy * f.y, float(z) + dz * f.z)
                                : Value(in, x + dx, y + dy, z + dz);
          // Each gradient is a difference along its own axis, smoothed along the other two. The
          // sign of an axis has no effect on the response because the sums are squared below.
          gx += v * (-dx * W(dy) * W(dz));
          gz += v * (dz * W(dx) * W(dy));
          gy += v * (-dy * W(dx) * W(dz));
        }
    // The weights on one side of the mask add up to (1 + 2 + 1) * (1 + 2 + 1) = 16, so after the
    // division a straight step of height h gives a magnitude of h.
    gx = float(gx / 16.0);
    gz = float(gz / 16.0);
    gy = float(gy / 16.0);
    return Rounded(sqrtf(gx * gx + gz * gz + gy * gy));
  }
  if (name == "Laplace3D") {
    auto v = [&](long dx, long dy, long dz) { return Value(in, x + dx, y + dy, z + dz); };
    long long r = 0;
    // Floating voxels are summed in float, centre first, and the total is truncated without adding
    // 0.5, unlike the magnitudes of the other operators. A total that Truncate refuses gives 0.
    if constexpr (std::is_floating_point_v<C>) {
      float L = -6 * v(0, 0, 0);
      for (const float n : {v(1, 0, 0), v(-1, 0, 0), v(0, 1, 0), v(0, -1, 0), v(0, 0, 1), v(0, 0, -1)})
        L = L + n;
      return Truncate(L, r) ? r : 0;
    } else {
      // The sum is signed and needs more room than the voxel type: a lone voxel of 200 gives -1200
      // at its own place. Bringing it into the voxel range is left to the caller.
      return -6 * (long long)v(0, 0, 0) + (long long)v(1, 0, 0) + (long long)v(-1, 0, 0) +
             (long long)v(0, 1, 0) + (long long)v(0, -1, 0) + (long long)v(0, 0, 1) +
             (long long)v(0, 0, -1);
    }
  }
  // The cube's corners (a, b, c) in {0, 1}^3, scaled by the factors for the anisotropic form.
  const bool aniso = name == "AnisotropicRoberts3D";
  // The voxel itself has offset 0 under any factors, so it is read directly. The other seven
  // corners go through Trilinear in the anisotropic form.
  auto corner = [&](int a, int b, int c) {
    if (!aniso || (a == 0 && b == 0 && c == 0)) return Value(in, x + a, y + b, z + c);
    return Trilinear(in, float(x) + a * f.x, float(y) + b * f.y, float(z) + c * f.z);
  };
  // The four space diagonals of the cube. The two ends of a pair are opposite corners, so their
  // coordinates add up to (1, 1, 1).
  const int pairs[4][2][3] = {{{0, 0, 0}, {1, 1, 1}}, {{0, 1, 0}, {1, 0, 1}},
                              {{1, 0, 0}, {0, 1, 1}}, {{1, 1, 0}, {0, 0, 1}}};
  // Interpolated samples can have fractions even for integer voxels, so the anisotropic form takes
  // the float branch too.
  if (std::is_floating_point_v<C> || aniso) {
    float s = 0;
    for (const auto& p : pairs) {
      const float d = corner(p[0][0], p[0][1], p[0][2]) - corner(p[1][0], p[1][1], p[1][2]);
      s += d * d;
    }
    return Rounded(std::sqrt(double(s)));
  }
  // Whole-number differences are squared and added exactly in 64 bits, and rounding first enters
  // with the square root.
  long long s = 0;
  for (const auto& p : pairs) {
    const long long d = (long long)corner(p[0][0], p[0][1], p[0][2]) - (long long)corner(p[1][0], p[1][1], p[1][2]);
    s += d * d;
  }
  return Rounded(std::sqrt(double(s)));
}

// The axis factors of a resolution, written out.
Vector3d<float> Factors(const Resolution& r) {
  // Dividing by the largest value gives the finest axis the factor 1 and the coarser ones less,
  // for example (1, 1, 0.5) for a resolution of (1, 1, 0.5). For a positive finite resolution no
  // factor exceeds 1, so a sample stays within one voxel of the centre.
  const Vector3d<float> res = r.GetRes();
  const float m = std::max(std::max(res.x, res.y), res.z);
  return Vector3d<float>(res.x / m, res.y / m, res.z / m);
}

}  // namespace

// ---- values of the operators -------------------------------------------------------------------

TEST(Edge3D, StepAcrossXGivesTheTabledValues) {
  struct Case {
    const char* op;
    unsigned char height;
    std::vector<unsigned char> line;  // x = 0 .. 4
  };
  // For height 100, Sobel sees the full step at x = 1 and x = 2. Laplace gives 100 at x = 1 and
  // -600 + 500 = -100 at x = 2, which is stored as 0. In Roberts all four diagonals at x = 1 cross
  // the step, so it gives sqrt(4 * 100 * 100) = 200. For height 255 that would be 510, which is
  // limited to 255.
  const Case cases[] = {
      {"Sobel3D", 100, {0, 100, 100, 0, 0}},      {"AnisoSobel3D", 100, {0, 100, 100, 0, 0}},
      {"Laplace3D", 100, {0, 100, 0, 0, 0}},      {"Roberts3D", 100, {0, 200, 0, 0, 0}},
      {"Sobel3D", 255, {0, 255, 255, 0, 0}},      {"AnisoSobel3D", 255, {0, 255, 255, 0, 0}},
      {"Laplace3D", 255, {0, 255, 0, 0, 0}},      {"Roberts3D", 255, {0, 255, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " step " + std::to_string(c.height));
    const auto in = Made<unsigned char>(5, 5, 5, [&](size_t x, size_t, size_t) { return x >= 2 ? c.height : 0; });
    Image3d<unsigned char> out;
    Named(Ops3D<unsigned char>(), c.op)(in, out);
    // Rows 1 to 3 are those where the 3x3x3 mask fits in y and z. The ends of each line, x = 0 and
    // x = 4, are 0 in every table row.
    for (size_t z = 1; z <= 3; ++z)
      for (size_t y = 1; y <= 3; ++y) EXPECT_EQ(LineX(out, y, z), c.line) << y << ',' << z;
  }
}

TEST(Edge3D, SingleVoxelGivesTheTabledNeighbourhood) {
  const auto in = Made<unsigned char>(5, 5, 5, [](size_t x, size_t y, size_t z) {
    return x == 2 && y == 2 && z == 2 ? 200 : 0;
  });
  Image3d<unsigned char> sobel, laplace, roberts;
  Sobel3D(in, sobel);
  Laplace3D(in, laplace);
  Roberts3D(in, roberts);
  // A face neighbour has weight 4 on one axis: 200 * 4 / 16 = 50. An edge neighbour has weight 2
  // on two axes: sqrt(25 * 25 * 2) = 35.4, so 35. A corner has weight 1 on three: sqrt(12.5 * 12.5
  // * 3) = 21.7, so 22. At the voxel itself all three differences cancel.
  const unsigned char sobelByOffsets[4] = {0, 50, 35, 22};  // by the number of non-zero offsets
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int moved = std::abs(dx) + std::abs(dy) + std::abs(dz);
        const size_t x = 2 + dx, y = 2 + dy, z = 2 + dz;
        EXPECT_EQ(sobel.GetVoxel(x, y, z), sobelByOffsets[moved]) << dx << ',' << dy << ',' << dz;
        // A face neighbour sees the voxel once with weight 1. At the centre the sum is -6 * 200,
        // which is stored as 0.
        EXPECT_EQ(laplace.GetVoxel(x, y, z), moved == 1 ? 200 : 0) << dx << ',' << dy << ',' << dz;
      }
  for (size_t z = 0; z < 4; ++z)
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 4; ++x) {
        // The 2x2x2 cube starts at the computed voxel and extends upwards, so (2, 2, 2) is a
        // corner of the cubes starting at 1 or 2 on each axis. It ends exactly one diagonal, hence
        // 200.
        const bool cube = (x == 1 || x == 2) && (y == 1 || y == 2) && (z == 1 || z == 2);
        EXPECT_EQ(roberts.GetVoxel(x, y, z), cube ? 200 : 0) << x << ',' << y << ',' << z;
      }
}

TEST(Edge3D, ResolutionAwareFormsSampleAtEqualDistancesInMicrons) {
  // Slices twice as far apart as pixels: the factors are (1, 1, 0.5).
  auto in = Made<unsigned char>(5, 5, 6, [](size_t, size_t, size_t z) { return z >= 2 ? 100 : 0; });
  in.SetResolution(Resolution(1.0f, 1.0f, 0.5f));
  Image3d<unsigned char> sobel, aniso, roberts;
  Sobel3D(in, sobel);
  AnisoSobel3D(in, aniso);
  Roberts3D(in, roberts);
  for (size_t z = 1; z <= 4; ++z) {
    EXPECT_EQ(sobel.GetVoxel(2, 2, z), z <= 2 ? 100 : 0) << z;
    // The samples at z - 0.5 and z + 0.5 read 0 and 50, or 50 and 100.
    EXPECT_EQ(aniso.GetVoxel(2, 2, z), z <= 2 ? 50 : 0) << z;
    // At z = 1 all four diagonals run from slice 1 to slice 2 and differ by 100, so the root is
    // 200.
    EXPECT_EQ(roberts.GetVoxel(2, 2, z), z == 1 ? 200 : 0) << z;
  }
  // The colour form: the step in green only.
  auto colour = Made<RGB_generic<unsigned char>>(4, 4, 5, [](size_t, size_t, size_t z) {
    return RGB_generic<unsigned char>(30, z >= 2 ? 100 : 0, 60);
  });
  colour.SetResolution(Resolution(1.0f, 1.0f, 0.5f));
  Image3d<RGB_generic<unsigned char>> out;
  AnisotropicRoberts3D(colour, out);
  for (size_t z = 0; z <= 3; ++z) {
    const auto v = out.GetVoxel(1, 1, z);
    EXPECT_EQ(v.r, 0);
    // The far corners are sampled at z + 0.5. For z = 1 they read 50 against 0 on all four
    // diagonals, giving sqrt(4 * 50 * 50) = 100, half of what the plain form would give.
    EXPECT_EQ(v.g, z == 1 ? 100 : 0) << z;
    EXPECT_EQ(v.b, 0);
  }
}

TEST(Edge3D, ResolutionAwareFormsEqualThePlainOnesAtIsotropicResolution) {
  // Equal values on all axes make every factor 1, so each sample falls on a voxel and
  // interpolation returns it unchanged. That is why exact equality can be asked for.
  for (const Resolution& res : {Resolution(), Resolution(2.0f, 2.0f, 2.0f)}) {
    auto grey = FullRangeImage<unsigned short>(6, 5, 4, 21);
    auto colour = FullRangeImage<RGB_generic<unsigned char>>(6, 5, 4, 22);
    grey.SetResolution(res);
    colour.SetResolution(res);
    Image3d<unsigned short> g1, g2;
    Sobel3D(grey, g1);
    AnisoSobel3D(grey, g2);
    EXPECT_TRUE(SameVoxels(g1, g2));
    Image3d<RGB_generic<unsigned char>> c1, c2, c3, c4;
    Sobel3D(colour, c1);
    AnisoSobel3D(colour, c2);
    EXPECT_TRUE(SameVoxels(c1, c2));
    Roberts3D(colour, c3);
    AnisotropicRoberts3D(colour, c4);
    EXPECT_TRUE(SameVoxels(c3, c4));
  }
}

TEST(Edge3D, MatchesTheReferenceOnRandomVolumes) {
  // Anisotropic resolutions, down to factors so small that every sample sits next to the voxel.
  const Resolution resolutions[] = {Resolution(), Resolution(2.0f, 1.3f, 0.7f),
                                    Resolution(0.5f, 4.0f, 1e-20f)};
  ForEachGreyEdgeType([&](auto tag) {
    using C = decltype(tag);
    // The seed restarts for each voxel type and rises with each resolution, so a failure can be
    // repeated.
    unsigned seed = 30;
    for (const Resolution& res : resolutions) {
      Image3d<C> in = FullRangeImage<C>(6, 7, 5, ++seed);
      in.SetResolution(res);
      for (const auto& op : Ops3D<C>())
        ExpectMatchesReference(op, in, [&](long x, long y, long z) {
          // With the last resolution the factors are (0.125, 1, 2.5e-21). Adding the last one to a
          // slice index of 1 or more leaves the float unchanged, so AnisoSobel3D reads the same
          // slice three times and finds no difference along z.
          return ReferenceResponse(op.name, in, x, y, z, Factors(res));
        });
    }
  });
}

TEST(Edge3D, AnisotropicRobertsMatchesTheReferencePerChannel) {
  auto check = [](auto tag) {
    using C = decltype(tag);
    Image3d<RGB_generic<C>> in = FullRangeImage<RGB_generic<C>>(5, 6, 4, 41);
    in.SetResolution(Resolution(0.8f, 2.0f, 0.3f));
    Image3d<RGB_generic<C>> out;
    AnisotropicRoberts3D(in, out);
    Image3d<C> channel[3], result[3];
    // Input and output are both split into channels, so the single-channel reference can be
    // applied to each channel alone.
    RGBtoGray(in, channel[0], channel[1], channel[2]);
    RGBtoGray(out, result[0], result[1], result[2]);
    for (int c = 0; c < 3; ++c) {
      // Just the name and the region are used here. The null function pointer must not be called.
      const NamedOp<C> op{"AnisotropicRoberts3D", nullptr, Region::k2x2x2};
      // The resolution (0.8, 2, 0.3) divided by its largest value 2. Halving is exact in float, so
      // these literals equal the quotients.
      const Vector3d<float> f(0.4f, 1.0f, 0.15f);
      for (size_t i = 0; i < out.GetImageSize(); ++i) {
        const size_t x = in.GetX(i), y = in.GetY(i), z = in.GetZ(i);
        if (!Computed(op.region, x, y, z, in.GetSize())) continue;
        ASSERT_EQ(result[c].GetVoxel(i),
                  Store<C>(ReferenceResponse(op.name, channel[c], x, y, z, f)))
            << "channel " << c << " at " << x << ',' << y << ',' << z;
      }
    }
  };
  check((unsigned char)0);
  check((unsigned short)0);
}

TEST(Edge3D, ResponsesAreBoundedNotWrapped) {
  // Four squared 16-bit differences of 65535 overflow 32 bits.
  const auto step = Made<unsigned short>(4, 4, 4, [](size_t x, size_t, size_t) { return x >= 2 ? 65535 : 0; });
  for (const auto& op : Ops3D<unsigned short>()) {
    Image3d<unsigned short> out;
    op.op(step, out);
    // The step lies between x = 1 and x = 2. Roberts reaches 2 * 65535 = 131070 and is limited,
    // while the other three reach 65535 itself.
    EXPECT_EQ(out.GetVoxel(1, 1, 1), 65535) << op.name;
  }
}

TEST(Edge3D, BoolVolumes) {
  const Image3d<bool> noise = FullRangeImage<bool>(6, 5, 5, 51);
  Image3d<bool> laplace, roberts;
  Laplace3D(noise, laplace);
  Roberts3D(noise, roberts);
  for (size_t i = 0; i < noise.GetImageSize(); ++i) {
    const long x = noise.GetX(i), y = noise.GetY(i), z = noise.GetZ(i);
    auto v = [&](long a, long b, long c) { return noise.GetVoxel(x + a, y + b, z + c); };
    if (Computed(Region::k3x3x3, x, y, z, noise.GetSize())) {
      const bool trueFace = v(1, 0, 0) || v(-1, 0, 0) || v(0, 1, 0) || v(0, -1, 0) || v(0, 0, 1) || v(0, 0, -1);
      // With true as 1, a true centre contributes -6 and its six neighbours at most 6, so the sum
      // is not positive. A false centre gives a positive sum as soon as one neighbour is true.
      EXPECT_EQ(laplace.GetVoxel(i), !v(0, 0, 0) && trueFace) << x << ',' << y << ',' << z;
    }
    if (Computed(Region::k2x2x2, x, y, z, noise.GetSize())) {
      const bool differs = v(0, 0, 0) != v(1, 1, 1) || v(0, 1, 0) != v(1, 0, 1) ||
                           v(1, 0, 0) != v(0, 1, 1) || v(1, 1, 0) != v(0, 0, 1);
      // One differing diagonal already gives a root of 1, so any difference makes the result true.
      EXPECT_EQ(roberts.GetVoxel(i), differs) << x << ',' << y << ',' << z;
    }
  }
  // Sobel3D: true where the magnitude reaches 0.5.
  const auto half = Made<bool>(6, 5, 5, [](size_t x, size_t, size_t) { return x >= 3; });
  Image3d<bool> sobel;
  Sobel3D(half, sobel);
  for (size_t x = 1; x <= 4; ++x) EXPECT_EQ(sobel.GetVoxel(x, 2, 2), x == 2 || x == 3) << x;
  // A lone true voxel gives at most 4 / 16 = 0.25 at a face neighbour, which is below 0.5, so
  // nothing is marked.
  const auto spot = Made<bool>(5, 5, 5, [](size_t x, size_t y, size_t z) { return x == 2 && y == 2 && z == 2; });
  Image3d<bool> spotSobel;
  Sobel3D(spot, spotSobel);
  for (size_t i = 0; i < spotSobel.GetImageSize(); ++i) EXPECT_FALSE(spotSobel.GetVoxel(i)) << i;
}

TEST(Edge3D, FloatResponsesAreWholeNumbers) {
  auto step = [](float h) {
    return Made<float>(5, 5, 5, [h](size_t x, size_t, size_t) { return x >= 2 ? h : 0.0f; });
  };
  Image3d<float> out;
  Sobel3D(step(0.3f), out);
  // A step of 0.3 has magnitude 0.3, and 0.3 + 0.5 truncates to 0.
  for (size_t i = 0; i < out.GetImageSize(); ++i) ASSERT_EQ(out.GetVoxel(i), 0.0f) << i;
  Sobel3D(step(1000.7f), out);
  // 1000.7 + 0.5 truncates to 1001, so the float output holds the rounded magnitude.
  EXPECT_EQ(LineX(out, 2, 2), (std::vector<float>{0, 1001, 1001, 0, 0}));
  Roberts3D(step(0.3f), out);  // sqrt(0.36) = 0.6, and 0.6 + 0.5 truncates to 1
  EXPECT_EQ(LineX(out, 2, 2), (std::vector<float>{0, 1, 0, 0, 0}));
  // Responses too large to convert become 0 instead of a limit. Even the weakest non-zero Sobel
  // response to 3e10, at a corner, is about sqrt(3) * 3e10 / 16 = 3.2e9, more than 2^31.
  for (const float v : {3e10f, INFINITY, NAN}) {
    const auto spot = Made<float>(5, 5, 5, [v](size_t x, size_t y, size_t z) {
      return x == 2 && y == 2 && z == 2 ? v : 1.0f;
    });
    for (const auto& op : Ops3D<float>()) {
      Image3d<float> o;
      op.op(spot, o);
      for (size_t i = 0; i < o.GetImageSize(); ++i) ASSERT_EQ(o.GetVoxel(i), 0.0f) << op.name << " on " << v << ", voxel " << i;
    }
  }
}

TEST(Edge3D, ThinVolumesComputeOnlyWhereTheMaskFits) {
  const auto single = FullRangeImage<unsigned char>(5, 5, 1, 61);
  for (const auto& op : Ops3D<unsigned char>()) {
    // The output already has the input's size and is filled with 7, so a voxel that is written
    // shows. With a single slice neither mask fits in z and all voxels must stay 7.
    Image3d<unsigned char> out = Filled<unsigned char>(5, 5, 1, 7);
    op.op(single, out);
    for (size_t i = 0; i < out.GetImageSize(); ++i) ASSERT_EQ(out.GetVoxel(i), 7) << op.name << ' ' << i;
  }
  // The voxels rise by 10, 30 and 90 along x, y and z, so the four diagonals give distinct
  // differences. The squares add up to 36400, whose root 190.8 rounds to 191.
  const auto two = Made<unsigned char>(3, 3, 2, [](size_t x, size_t y, size_t z) { return 10 * x + 30 * y + 90 * z; });
  Image3d<unsigned char> out = Filled<unsigned char>(3, 3, 2, 7);
  Roberts3D(two, out);
  for (size_t i = 0; i < out.GetImageSize(); ++i) {
    const bool computed = out.GetX(i) < 2 && out.GetY(i) < 2 && out.GetZ(i) == 0;
    // Differences 130, 70, 110 and 50 across the four diagonals.
    EXPECT_EQ(out.GetVoxel(i), computed ? 191 : 7) << i;
  }
}

TEST(Edge3D, BadResolutionsAreRefusedBeforeTheOutputIsTouched) {
  // The entry with three negative values matters because dividing by its largest value, -1, gives
  // the positive factors (2, 1, 1). A check on the factors alone would accept it.
  const Resolution bad[] = {Resolution(1.0f, -1.0f, 1.0f), Resolution(-2.0f, -1.0f, -1.0f),
                            Resolution(1.0f, 1.0f, NAN), Resolution(INFINITY, 1.0f, 1.0f)};
  for (const Resolution& res : bad) {
    auto grey = FullRangeImage<float>(4, 4, 4, 71);
    auto colour = FullRangeImage<RGB_generic<unsigned short>>(4, 4, 4, 72);
    grey.SetResolution(res);
    colour.SetResolution(res);
    // The outputs are 2x2x2 while the inputs are 4x4x4, so making room for the result before
    // checking the resolution would disturb them.
    Image3d<float> g = Filled<float>(2, 2, 2, 5.0f);
    Image3d<RGB_generic<unsigned short>> c = Filled<RGB_generic<unsigned short>>(2, 2, 2, 5);
    ORMO_EXPECT_THROW_MSG(AnisoSobel3D(grey, g), InternalException,
                          "AnisoSobel3D: The resolution must be positive and finite.");
    ORMO_EXPECT_THROW_MSG(AnisoSobel3D(colour, c), InternalException,
                          "AnisoSobel3D: The resolution must be positive and finite.");
    ORMO_EXPECT_THROW_MSG(AnisotropicRoberts3D(colour, c), InternalException,
                          "AnisotropicRoberts3D: The resolution must be positive and finite.");
    EXPECT_TRUE(SameVoxels(g, Filled<float>(2, 2, 2, 5.0f)));
    EXPECT_TRUE(SameVoxels(c, Filled<RGB_generic<unsigned short>>(2, 2, 2, 5)));
  }
}

// ---- the contract shared by every operator and voxel type ------------------------------------

// Output properties, the border rule, output equal to input, constant images, and colour as the
// grey operator per channel.
TEST(Edge3D, EveryOperatorKeepsTheContract) {
  // The tag serves just to pass the voxel type, and its value is not used. The operator list is
  // rebuilt for each type, so it holds what exists for that type.
  ExpectEdgeContract([](auto tag) { return Ops3D<decltype(tag)>(); });
}

TEST(Edge3DLink, EveryExportedInstance) {
// Taking the address of an instance makes the linker look for it, so a missing instantiation stops
// the build instead of going unnoticed.
#define ORMO_KEEP_EDGE3D_(T) KeepAddresses(&Sobel3D<T>, &Roberts3D<T>, &Laplace3D<T>);
#define ORMO_KEEP_ANISO_SOBEL3D_(T) KeepAddresses(&AnisoSobel3D<T>);
#define ORMO_KEEP_ANISO_ROBERTS3D_(T) KeepAddresses(&AnisotropicRoberts3D<T>);
  ORMO_EDGE_TYPES(ORMO_KEEP_EDGE3D_)
  ORMO_GREY_TYPES(ORMO_KEEP_ANISO_SOBEL3D_)
  ORMO_COLOUR_TYPES(ORMO_KEEP_ANISO_SOBEL3D_)
  ORMO_COLOUR_TYPES(ORMO_KEEP_ANISO_ROBERTS3D_)
#undef ORMO_KEEP_EDGE3D_
#undef ORMO_KEEP_ANISO_SOBEL3D_
#undef ORMO_KEEP_ANISO_ROBERTS3D_
}

TEST(Edge3DContract, InPlaceCallsEqualOutOfPlaceCalls) {
  using Op = EdgeOp<unsigned short>;
  // Converting each template to the pointer type Op selects its 16-bit instance.
  const std::pair<Op, const char*> ops[] = {
      {Sobel3D<unsigned short>, "Sobel3D"}, {AnisoSobel3D<unsigned short>, "AnisoSobel3D"},
      {Roberts3D<unsigned short>, "Roberts3D"}, {Laplace3D<unsigned short>, "Laplace3D"}};
  auto img = FullRangeImage<unsigned short>(7, 6, 5, 46);
  ormo_test::GiveProperties(img);
  for (const auto& [op, name] : ops)
    ExpectInPlaceAsOutOfPlace(img, [op = op](const auto& in, auto& out) { op(in, out); }, name);
  // AnisotropicRoberts3D has no grey instance, so it needs a colour image of its own and cannot
  // join the list above.
  auto colour = FullRangeImage<RGB_generic<unsigned char>>(5, 4, 3, 47);
  ormo_test::GiveProperties(colour);
  ExpectInPlaceAsOutOfPlace(colour, [](const auto& in, auto& out) {
    AnisotropicRoberts3D(in, out);
  }, "AnisotropicRoberts3D");
}
