#pragma once
// Building blocks shared by the 2D and 3D halves of the raw-array watershed engine: the neighbour
// offset table, the fixed-capacity position queue and index stack, and the type extremes.
// The engine addresses a framed grid (the image inside a frame one cell thick) by signed 32-bit
// positions; none of these blocks checks a position against the grid.
#include <limits>
#include <memory>
#include <type_traits>

// The integer types the engine's counting sorts exist for (the last three have no caller).
#define ORMO_WSENGINE_COUNTING_SORT_TYPES(M) \
  M(unsigned char) M(unsigned short) M(char) M(signed char) M(short)

namespace ormo {

// Writes the largest value of T into value: 255, 65535, the largest finite float, 127, 32767.
template <class T>
void SetToTypeMax(T& value) {
  static_assert(std::is_arithmetic_v<T>, "SetToTypeMax takes a number type");
  value = std::numeric_limits<T>::max();
}

// Writes the smallest value of an integer T into value: 0 for unsigned types, -128, -32768, and
// for int the word with only its sign bit set.
template <class T>
void SetToTypeMin(T& value) {
  static_assert(std::is_integral_v<T>, "SetToTypeMin takes an integer type");
  value = std::numeric_limits<T>::min();
}

// The frame value of the framed copies, T's largest value (the largest finite float), and the
// mark that the order-invariant toboggan sets on arrow masks, int's sign bit.
template <class T>
inline constexpr T SentinelValue = std::numeric_limits<T>::max();
inline constexpr int NegativeMask = std::numeric_limits<int>::min();

namespace wsengine_detail {

// Fills off[0 .. connectivity-1] with the neighbour steps in the engine's fixed order (which
// also numbers the bits of arrow masks) and returns true; false, writing nothing, for a
// connectivity other than 4, 6, 8, 18 or 26. 4 and 8 are in-plane and ignore dz. The first half
// of every list holds the neighbours later in raster order.
bool NeighborOffsets(int connectivity, int dx, int dy, int dz, int* off);

// First-in-first-out list of positions in one array of fixed capacity. Not a ring: at most
// capacity appends fit between two resets, whatever has been taken out meanwhile.
class FixedQueue {
 public:
  FixedQueue(const FixedQueue&) = delete;
  FixedQueue& operator=(const FixedQueue&) = delete;

  void In(int position) {
    if (tail_ >= capacity_) Fail(overflow_);
    buffer_[tail_++] = position;
  }
  void Out(int& position) {
    if (head_ >= tail_) Fail(empty_);
    position = buffer_[head_++];
  }
  bool IsEmpty() const { return head_ >= tail_; }
  void Reset() { head_ = tail_ = 0; }
  int Capacity() const { return capacity_; }

 protected:
  // Throws InternalException no_memory when the slots cannot be allocated (also for a negative
  // capacity); overflow and empty are the messages of a full In and an empty Out.
  FixedQueue(int capacity, const char* no_memory, const char* overflow, const char* empty);
  ~FixedQueue() = default;

 private:
  [[noreturn]] static void Fail(const char* message);

  int capacity_;
  std::unique_ptr<int[]> buffer_;
  int head_ = 0;
  int tail_ = 0;
  const char* overflow_;
  const char* empty_;
};

// Last-in-first-out store of ints with a fixed capacity.
class FixedStack {
 public:
  FixedStack(const FixedStack&) = delete;
  FixedStack& operator=(const FixedStack&) = delete;

  void Push(int value);
  // Removes the top value into value; value is untouched when the stack is empty.
  void Pop(int& value);
  bool IsEmpty() const { return top_ == 0; }
  void Reset() { top_ = 0; }

 protected:
  FixedStack(int capacity, const char* no_memory, const char* overflow, const char* empty);
  ~FixedStack() = default;

 private:
  int capacity_;
  std::unique_ptr<int[]> data_;
  int top_ = 0;
  const char* overflow_;
  const char* empty_;
};

}  // namespace wsengine_detail
}  // namespace ormo
