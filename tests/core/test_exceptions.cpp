/*
 * Pins down how the library exceptions turn into text when streamed, which handler catches which
 * class, and that a copied or assigned exception still has its message.
 */
#include <sstream>

#include "exceptions.h"
#include "test_util.h"

using namespace ormo;

TEST(Exceptions, PrintWithTheirFixedPrefix) {
  std::ostringstream a, b, c;
  a << InternalException("Image3d::MakeRoom: Size overflow.");
  b << IOException();
  c << IOException("x");
  EXPECT_EQ(a.str(), "ORMO library internal error. Image3d::MakeRoom: Size overflow.");
  EXPECT_EQ(b.str(), "ORMO library I/O error. ");
  EXPECT_EQ(c.str(), "ORMO library I/O error. x");
}

TEST(Exceptions, DerivedKindsAreCaughtOnlyByTheirOwnClassOrTheBase) {
  bool caught_internal = false, caught_base = false;
  try {
    try {
      throw IOException("file");
    } catch (const InternalException&) {
      caught_internal = true;
    }
  } catch (const LibException& e) {
    caught_base = true;
    EXPECT_EQ(e.GetMessage(), "file");
  }
  EXPECT_FALSE(caught_internal);
  EXPECT_TRUE(caught_base);
}

TEST(Exceptions, CopyOutlivesTheOriginal) {
  // The original lives on the heap so that it can be deleted before the copy is read; a copy that
  // merely pointed at the original's text would then dangle.
  auto* first = new InternalException("kept");
  InternalException copy(*first);
  delete first;
  EXPECT_EQ(copy.GetMessage(), "kept");
  EXPECT_STREQ(copy.what(), "kept");
  InternalException assigned;
  assigned = copy;
  EXPECT_EQ(assigned.GetMessage(), "kept");
}
