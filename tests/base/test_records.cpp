/*
 * Checks how the library's small records, raw buffer, colour type and labelled image behave as
 * values: what a new object holds, and what copying and assigning take over. List macros apply the
 * same check to each listed type or pair. The copy, assignment and deletion tests of the labelled
 * image start from one filled sample. The last test only has to link: it takes addresses or builds
 * objects so that a missing instance breaks the build.
 */
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "base/component_info.h"
#include "label_test_util.h"
#include "labels/labeled_image.h"
#include "base/records.h"
#include "test_util.h"

namespace {

using namespace ormo;
using Vs = Vector3d<size_t>;
using VoiS = VOI<T_pair<size_t, size_t>>;
using Labels = LabeledImage3d<unsigned short, bool>;

template <class L, class V>
void CheckComponentInfo() {
  SCOPED_TRACE(std::string(VoxelTypeName<L>()) + ", " + VoxelTypeName<V>());
  const ComponentInfo<L, V> d;
  EXPECT_TRUE(d.voi == VoiS(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(d.volume, 0u);
  EXPECT_FALSE(d.border);
  EXPECT_TRUE(d.value == V());

  // Each field gets a value unlike its default, so a copy that left one out would still show the
  // default checked above.
  ComponentInfo<L, V> a;
  a.voi = VoiS(1, 2, 3, 4, 5, 6);
  a.volume = 42;
  a.border = true;
  a.value = V(1);
  const ComponentInfo<L, V> copy(a);
  ComponentInfo<L, V> assigned;
  EXPECT_EQ(&(assigned = a), &assigned);
  const ComponentInfo<L, V>* both[] = {&copy, &assigned};
  for (const ComponentInfo<L, V>* c : both) {
    EXPECT_TRUE(c->voi == VoiS(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(c->volume, 42u);
    EXPECT_TRUE(c->border);
    EXPECT_TRUE(c->value == V(1));
  }
}

TEST(ComponentInfo, DefaultIsAnEmptyRecordAndCopiesTakeAllFourFields) {
#define ORMO_TEST_CHECK_RECORD_(L, V) CheckComponentInfo<L, V>();
  ORMO_COMPONENT_INFO_PAIRS(ORMO_TEST_CHECK_RECORD_)
#undef ORMO_TEST_CHECK_RECORD_
}

static_assert(!std::is_copy_constructible_v<Buffer> && !std::is_copy_assignable_v<Buffer>,
              "a copied Buffer would free its block twice");

TEST(Buffer, AllocateReplacesTheBlockAndZeroEmptiesIt) {
  Buffer b(0);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.size, 0u);
  // The result says whether a block is held, not whether an error occurred: 16 gives true, while 0
  // gives false with a null pointer.
  EXPECT_TRUE(b.allocate(16));
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(b.size, 16u);
  std::memset(b.data, 0xAB, 16);  // the whole block is ours (the sanitizer build checks)
  // Shrinking counts as a new allocation too: size becomes 3, the amount last asked for, and does
  // not stay at 16.
  EXPECT_TRUE(b.allocate(3));
  EXPECT_EQ(b.size, 3u);
  std::memset(b.data, 0, 3);
  EXPECT_FALSE(b.allocate(0));
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.size, 0u);
  EXPECT_FALSE(b.allocate(0));  // twice empty is fine

  Buffer sized(10);
  ASSERT_NE(sized.data, nullptr);
  EXPECT_EQ(sized.size, 10u);
  std::memset(sized.data, 1, 10);
  Buffer by_default;
  EXPECT_EQ(by_default.data, nullptr);
  EXPECT_EQ(by_default.size, 0u);
}

TEST(RGBD, TakesColourComponentsAndReturnsAValue) {
  const RGBD zero;
  EXPECT_EQ(zero.r, 0.0);
  EXPECT_EQ(zero.g, 0.0);
  EXPECT_EQ(zero.b, 0.0);
  const RGBD ordered(1.5, -2, 3);
  EXPECT_EQ(ordered.r, 1.5);
  EXPECT_EQ(ordered.g, -2.0);
  EXPECT_EQ(ordered.b, 3.0);

  RGBD d(9, 9, 9);
  // Assigning a byte colour returns an independent value, so a change to the result would not
  // reach d. Components keep their numbers: 255 becomes 255.0 and is not scaled to 1.
  const RGBD result = (d = RGB_generic<unsigned char>(255, 0, 7));
  EXPECT_EQ(d.r, 255.0);
  EXPECT_EQ(d.g, 0.0);
  EXPECT_EQ(d.b, 7.0);
  EXPECT_EQ(result.r, 255.0);
  EXPECT_EQ(result.b, 7.0);
  // decltype does not evaluate its operand, so d still holds 255, 0, 7 after both checks.
  static_assert(std::is_same_v<decltype(d = RGB_generic<unsigned char>()), RGBD>);
  static_assert(std::is_same_v<decltype(d = ordered), RGBD&>);
  d = ordered;
  EXPECT_EQ(d.g, -2.0);
}

TEST(SumTraits, AreEmptyAndAssignable) {
#define ORMO_TEST_EMPTY_(T) static_assert(std::is_empty_v<SumOf<T>>);
  ORMO_SUM_OF_TYPES(ORMO_TEST_EMPTY_)
#undef ORMO_TEST_EMPTY_
  SumOf<float> a, b;
  EXPECT_EQ(&(a = b), &a);
  StrictSumOf<unsigned char> c, e;
  EXPECT_EQ(&(c = e), &c);
}

// A labelled image with voxels, records, a highest label, a displacement and a description.
Labels MakeLabels() {
  const Vector3d<float> offset(1, 2, 3);
  const Resolution res(2, 2, 4);
  Labels l(&offset, &res);
  l.MakeRoom(3, 2, 1);
  // Labels run 0, 1, 2, 0, 1, 2 over the six voxels, so labels 1 and 2 cover two voxels each, as
  // the volumes in their records say. Label 0 gets no record.
  for (size_t i = 0; i < 6; ++i) l.SetVoxel(i, static_cast<unsigned short>(i % 3));
  l.components[1].volume = 2;
  l.components[2].volume = 2;
  l.components[2].border = true;
  l.max_label = 2;
  l.displacement = Vector3d<int>(-1, 0, 5);
  l.SetDescription({{"key", "value"}});
  return l;
}


TEST(LabeledImage3d, ConstructionStartsEmpty) {
  const Labels plain;
  EXPECT_EQ(plain.GetSize(), Vs(0, 0, 0));
  EXPECT_EQ(plain.max_label, 0);
  EXPECT_EQ(plain.displacement, Vector3d<int>(0, 0, 0));
  EXPECT_TRUE(plain.components.empty());
  EXPECT_FALSE(plain.GetResolution().IsDefined());

  const Vector3d<float> offset(1, 2, 3);
  const Resolution res(2, 2, 4);
  const Labels placed(&offset, &res);
  EXPECT_EQ(placed.GetOffset(), offset);
  EXPECT_EQ(placed.GetResolution().GetRes(), Vector3d<float>(2, 2, 4));
  EXPECT_TRUE(placed.components.empty());
}

TEST(LabeledImage3d, CopyTakesEverythingButTheDescription) {
  const Labels source = MakeLabels();
  Labels copy(source);
  ormo_test::ExpectSameLabels(copy, source);
  EXPECT_TRUE(copy.GetDescription().empty());

  // The changes are made to the copy and then looked up in the source; a shared map or voxel block
  // would let them show through.
  copy.components[1].volume = 99;
  copy.components.erase(2);
  copy.SetVoxel(0, 7);
  EXPECT_EQ(source.components.at(1).volume, 2u);
  EXPECT_EQ(source.components.count(2), 1u);
  EXPECT_EQ(source.GetVoxel(0), 0);
}

TEST(LabeledImage3d, AssignmentKeepsTheTargetsDescription) {
  const Labels source = MakeLabels();
  Labels target;
  target.SetDescription({{"mine", "kept"}});
  // The source has no record 40, so it must be gone after the assignment: the map is replaced, not
  // merged.
  target.components[40].volume = 1;
  target.max_label = 40;
  EXPECT_EQ(&(target = source), &target);
  ormo_test::ExpectSameLabels(target, source);
  EXPECT_EQ(target.GetDescription(), (std::map<std::string, std::string>{{"mine", "kept"}}));
  EXPECT_EQ(target.components.count(40), 0u);

  Labels& self = target;
  // Self-assignment must leave voxels and records intact; clearing the target before reading the
  // source would destroy both.
  target = self;
  ormo_test::ExpectSameLabels(target, source);
}

TEST(LabeledImage3d, DeletedThroughTheBaseReleasesTheRecords) {
  // The pointer has the base class type, so the derived part with its map is destroyed only
  // through a virtual destructor.
  std::unique_ptr<Image3d<unsigned short>> p(new Labels(MakeLabels()));
  EXPECT_EQ(p->GetImageSize(), 6u);
  p.reset();  // the sanitizer build would report the map's nodes as leaked otherwise
}

// Takes the address of every listed instance, so a missing one fails the build.
TEST(Records, LinkEveryInstance) {
#define ORMO_TEST_TAKE_(expr) EXPECT_TRUE((expr) != nullptr)
  // The copy assignment of a class C (the implicit ones are overloaded with the move form).
  auto take_copy_assignment = [](auto* tag) {
    using C = std::remove_pointer_t<decltype(tag)>;
    // The null tag carries nothing but the class as its type and is not dereferenced.
    ORMO_TEST_TAKE_(static_cast<C& (C::*)(const C&)>(&C::operator=));
  };
#define ORMO_TEST_TAKE_RECORD_(L, V) \
  take_copy_assignment(static_cast<ComponentInfo<L, V>*>(nullptr));
  ORMO_COMPONENT_INFO_PAIRS(ORMO_TEST_TAKE_RECORD_)
#undef ORMO_TEST_TAKE_RECORD_
#define ORMO_TEST_TAKE_SUM_(T) take_copy_assignment(static_cast<SumOf<T>*>(nullptr));
  ORMO_SUM_OF_TYPES(ORMO_TEST_TAKE_SUM_)
#undef ORMO_TEST_TAKE_SUM_
#define ORMO_TEST_TAKE_STRICT_SUM_(T) take_copy_assignment(static_cast<StrictSumOf<T>*>(nullptr));
  ORMO_STRICT_SUM_OF_TYPES(ORMO_TEST_TAKE_STRICT_SUM_)
#undef ORMO_TEST_TAKE_STRICT_SUM_
  ORMO_TEST_TAKE_(&Buffer::allocate);
  ORMO_TEST_TAKE_(static_cast<RGBD (RGBD::*)(RGB_generic<unsigned char>)>(&RGBD::operator=));
  ORMO_TEST_TAKE_(static_cast<RGBD& (RGBD::*)(const RGBD&)>(&RGBD::operator=));
  take_copy_assignment(static_cast<Labels*>(nullptr));
#undef ORMO_TEST_TAKE_
  // Constructors and destructors have no address; build and destroy each one.
  const Buffer b(4);
  const Labels l;
  const Labels copy(l);
  EXPECT_EQ(b.size, 4u);
  EXPECT_EQ(copy.max_label, 0);
}

}  // namespace
