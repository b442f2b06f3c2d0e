// The component removal predicate: its order of decisions, inclusive ranges and border axes.
#include "labels/component_removal.h"
#include "test_util.h"

using namespace ormo;

namespace {

using Box = VOI<T_pair<size_t, size_t>>;

// The predicate's settings by name. The defaults turn on the three border axes and nothing else,
// so a test row states only what differs.
struct Rule {
  bool bx = true, by = true, bz = true;
  // An end counts only when its flag is set. With both off, a border component of 9 voxels goes
  // although bmax is 0.
  bool use_bmin = false, use_bmax = false;
  size_t bmin = 0, bmax = 0;
  // The inner range works the other way round: a border component goes when its size is inside its
  // range, an inner one when its size is outside. With 10 to 100, inner 9 and 101 go while 10 and
  // 100 stay.
  bool use_imin = false, use_imax = false;
  size_t imin = 0, imax = 0;
  bool check_value = false, full_box = false, voi_volume = false;
  unsigned char value = 0;
};

struct Case {
  const char* what;
  Rule rule;
  Vector3d<size_t> image;
  Box box;
  // Given apart from the box and need not fit it: some rows put 100 voxels on a 3x3 box to vary
  // the size alone.
  size_t volume;
  unsigned char value;
  bool removed;
};

// Both ends of the border (or inner) range in use.
Rule Range(bool border, size_t lo, size_t hi) {
  // The range not chosen keeps its ends off, so a BorderRange rule removes no inner component.
  Rule r;
  (border ? r.use_bmin : r.use_imin) = true;
  (border ? r.use_bmax : r.use_imax) = true;
  (border ? r.bmin : r.imin) = lo;
  (border ? r.bmax : r.imax) = hi;
  return r;
}
Rule BorderRange(size_t lo, size_t hi) { return Range(true, lo, hi); }
Rule InnerRange(size_t lo, size_t hi) { return Range(false, lo, hi); }
// The rule is taken by value, so the edit stays in this row. A plain function pointer accepts only
// lambdas without captures.
Rule With(Rule r, void (*f)(Rule&)) {
  f(r);
  return r;
}

TEST(ComponentToRemove, DecisionsInOrder) {
  const Vector3d<size_t> plane(20, 20, 1), volume(20, 20, 20), one(1, 1, 1);
  // Boxes are offset, then size: inner covers 5 to 7 in x and y, clear of 0 and 19, while
  // touching_x starts at x = 0.
  const Box inner(5, 5, 0, 3, 3, 1), touching_x(0, 5, 0, 3, 3, 1), full(0, 0, 0, 20, 20, 1);
  const Case cases[] = {
      {"another value stays, full box or not",
       With(BorderRange(0, 0),
            [](Rule& r) {
              // Value 2 is not 1, so the component stays. If the full box were tested first, it
              // would go.
              r.check_value = true;
              r.full_box = true;
              r.value = 1;
            }),
       plane, full, 400, 2, false},
      {"the value that may go",
       With(Rule(),
            [](Rule& r) {
              r.check_value = true;
              r.value = 2;
            }),
       plane, touching_x, 9, 2, true},
      {"full box goes before any size rule",
       With(BorderRange(1, 2), [](Rule& r) { r.full_box = true; }), plane, full, 400, 0, true},
      {"full box without the switch is a border component", BorderRange(1, 2), plane, full, 400, 0,
       false},
      {"no border ends: every border component goes", Rule(), plane, touching_x, 9, 0, true},
      {"no inner ends: no inner component goes", Rule(), plane, inner, 1, 0, false},
      {"border range includes 10", BorderRange(10, 100), plane, touching_x, 10, 0, true},
      {"border range includes 100", BorderRange(10, 100), plane, touching_x, 100, 0, true},
      {"border 9 stays", BorderRange(10, 100), plane, touching_x, 9, 0, false},
      {"border 101 stays", BorderRange(10, 100), plane, touching_x, 101, 0, false},
      {"inner 9 goes", InnerRange(10, 100), plane, inner, 9, 0, true},
      {"inner 101 goes", InnerRange(10, 100), plane, inner, 101, 0, true},
      {"inner 10 stays", InnerRange(10, 100), plane, inner, 10, 0, false},
      {"inner 100 stays", InnerRange(10, 100), plane, inner, 100, 0, false},
      // x and y border, at least 10 voxels inside: border pieces and small inner pieces go.
      {"x/y border rule, border piece",
       With(Rule(),
            [](Rule& r) {
              // The lower inner end of 10 does not protect this piece of 50: it touches x = 0, and
              // no border end is set.
              r.bz = false;
              r.use_imin = true;
              r.imin = 10;
            }),
       plane, touching_x, 50, 0, true},
      {"x/y border rule, small inner piece",
       With(Rule(),
            [](Rule& r) {
              r.bz = false;
              r.use_imin = true;
              r.imin = 10;
            }),
       plane, inner, 9, 0, true},
      {"x/y border rule, large inner piece",
       With(Rule(),
            [](Rule& r) {
              r.bz = false;
              r.use_imin = true;
              r.imin = 10;
            }),
       plane, inner, 10, 0, false},
      {"z of a plane never makes a border component",
       With(InnerRange(0, 5), [](Rule& r) { r.bx = r.by = false; }), plane, inner, 9, 0, true},
      {"y = 0 is a border only with border_y",
       With(InnerRange(0, 100), [](Rule& r) { r.by = false; }), plane, Box(5, 0, 0, 3, 3, 1), 9, 0,
       false},
      {"y = 0 with border_y", InnerRange(0, 100), plane, Box(5, 0, 0, 3, 3, 1), 9, 0, true},
      {"a 1x1x1 image has no border", InnerRange(0, 100), one, Box(0, 0, 0, 1, 1, 1), 1, 0, false},
      {"box starting at the last position", InnerRange(0, 100), volume, Box(5, 5, 19, 1, 1, 1), 1,
       0, true},
      {"box ending at position 0", InnerRange(0, 100), volume, Box(5, 5, 0, 1, 1, 1), 1, 0, true},
      {"L of 3 voxels in a 2x2 box: size 3", With(InnerRange(4, 100), [](Rule&) {}), plane,
       Box(5, 5, 0, 2, 2, 1), 3, 0, true},
      {"the same measured by its box: size 4",
       With(InnerRange(4, 100), [](Rule& r) { r.voi_volume = true; }), plane, Box(5, 5, 0, 2, 2, 1),
       3, 0, false},
  };
  for (const Case& c : cases) {
    const Rule& r = c.rule;
    // The arguments are positional, and bool and size_t convert silently, so a swapped pair would
    // still compile.
    ComponentToRemove<size_t, unsigned char> remove(
        r.value, r.bx, r.by, r.bz, r.use_bmin, r.use_bmax, r.bmin, r.bmax, r.use_imin, r.use_imax,
        r.imin, r.imax, r.check_value, r.full_box, r.voi_volume);
    Image3d<unsigned char> image;
    image.MakeRoom(c.image);
    // The record's border flag is false even for boxes on the border, so the expected results need
    // the border worked out from box, image size and chosen axes.
    const ComponentInfo<size_t, unsigned char> info(c.box, c.volume, c.value, false);
    EXPECT_EQ(remove(info, image), c.removed) << c.what;
  }
}

TEST(HasIntersection, ChosenAxesOnly) {
  const Box img(0, 0, 0, 10, 8, 1);
  EXPECT_FALSE(HasIntersection(img, Box(0, 0, 0, 10, 8, 1), false, false, false));
  EXPECT_TRUE(HasIntersection(img, Box(9, 3, 0, 1, 1, 1), true, false, false));
  // The same box without x: y = 3 lies within 0 to 7, and z has a single position, which makes no
  // border.
  EXPECT_FALSE(HasIntersection(img, Box(9, 3, 0, 1, 1, 1), false, true, true));
  EXPECT_TRUE(HasIntersection(img, Box(3, 2, 0, 1, 6, 1), false, true, false));  // ends at y = 7
  // Ends at y = 2 + 5 - 1 = 6, one short of the border.
  EXPECT_FALSE(HasIntersection(img, Box(3, 2, 0, 1, 5, 1), true, true, true));
  // The image box's offset is not read.
  EXPECT_TRUE(HasIntersection(Box(4, 4, 4, 10, 8, 1), Box(0, 3, 0, 1, 1, 1), true, false, false));
}

template <class L, class V>
void LinkPredicate() {
  using P = ComponentToRemove<L, V>;
  // Taking the operator's address makes the link fail if this pair has no definition.
  ormo_test::KeepAddresses(&P::operator());
  P p(V(), false, false, false, false, false, 0, 0, false, false, 0, 0, false, false, false);
  EXPECT_FALSE(p.check_value);
}

TEST(ComponentToRemove, LinkEveryInstance) {
#define ORMO_TEST_LINK_REMOVAL_(L, V) LinkPredicate<L, V>();
  // The list expands to one call per pair, so a pair added there is tested too.
  ORMO_COMPONENT_REMOVAL_PAIRS(ORMO_TEST_LINK_REMOVAL_)
#undef ORMO_TEST_LINK_REMOVAL_
  ormo_test::KeepAddresses(&HasIntersection);
}

}  // namespace
