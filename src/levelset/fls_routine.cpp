/*
 * Drives a subclass's Step under a caller's budget and hands the label and mask requests to the
 * result creator. Both loops ask HasNext before each Step and add to the same iterations counter,
 * which keeps growing over successive calls.
 */
#include "levelset/fls_routine.h"

#include <iostream>
#include <string>

namespace ormo::fls {

Routine<int>::Routine(Grid<int> const* grid, ResultCreator const* resultCreator)
    : iterations(0), grid(grid), resultCreator(resultCreator) {}

Routine<int>::~Routine() {
  // Frees the grid before the result creator; member destruction alone would take the reverse
  // order.
  grid.reset();
  resultCreator.reset();
}

// Without an override, IterateUntilConvergence therefore behaves exactly like Iterate.
bool Routine<int>::Converged() const { return false; }

void Routine<int>::Info() const {
  std::cout << std::string(53, '=') << std::endl;
  std::cout << "Total number of iterations: " << iterations << std::endl;
  const bool next = HasNext();
  std::cout << "Next iteration: " << (next ? "Yes" : "No") << std::endl;
  const bool converged = Converged();
  std::cout << "Convergence: " << (converged ? "Yes" : "No") << std::endl;
}

void Routine<int>::Iterate(size_t n) {
  while (HasNext() && n > 0) {
    Step();
    --n;
    ++iterations;
  }
}

// Converged is asked before the first step too, so a converged routine performs none.
void Routine<int>::IterateUntilConvergence(size_t n) {
  while (HasNext() && !Converged() && n > 0) {
    Step();
    --n;
    ++iterations;
  }
}

int const* Routine<int>::ImplicitFunction() const { return grid->values.data(); }

void Routine<int>::Labels(unsigned short* out, bool all) const {
  resultCreator->CreateLabels(out, all);
}

void Routine<int>::Mask(bool* out, ResultCreator::ResType type, bool domainOnly) const {
  resultCreator->CreateMask(out, type, domainOnly);
}

}  // namespace ormo::fls
