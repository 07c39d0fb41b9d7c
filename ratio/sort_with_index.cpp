// Index-carrying quicksort. The exchange sequence is observable (it orders
// the indices of equal values), so the partition is kept exactly as designed;
// only the order in which the two disjoint parts are sorted differs: the
// smaller part is sorted by recursion and the larger by the loop, which
// bounds the stack depth without changing any exchange.
#include "ratio/sort_with_index.h"

#include <utility>

namespace robustfit {

void sortWithIndex(double* values, int* indices, int left, int right) {
  // Every pass leaves two parts strictly inside [left, right] (its first
  // exchange moves i past left and j below right), so at most n passes run.
  while (left < right) {
    int i = left, j = right;
    const double pivot = values[left + (right - left) / 2];
    // The scans cannot leave the range: on the first round they stop at the
    // pivot's own element at the latest, later at the elements the previous
    // exchange placed (not below the pivot at j + 1, not above it at i − 1).
    // Every comparison with a NaN is false, so a NaN stops them too.
    while (i <= j) {
      while (values[i] < pivot) ++i;
      while (values[j] > pivot) --j;
      if (i <= j) {
        std::swap(values[i], values[j]);
        std::swap(indices[i], indices[j]);
        ++i;
        --j;
      }
    }
    // The ranges [left, j] and [i, right] are disjoint (j < i).
    if (j - left < right - i) {
      if (left < j) sortWithIndex(values, indices, left, j);
      left = i;
    } else {
      if (i < right) sortWithIndex(values, indices, i, right);
      right = j;
    }
  }
}

}  // namespace robustfit
