// In-place quicksort of a range of doubles that applies every exchange to a
// companion int array, so the int array records where each value came from.
#pragma once

namespace robustfit {

// Sorts values[left … right] (inclusive, 0-based) ascending and permutes
// indices[left … right] by the same exchanges. Middle pivot, two-sided scan
// with strict comparisons: elements equal to the pivot stop both scans and
// are exchanged, so the order among equal values is fixed by this procedure
// (it is not stable). NaNs stop the scans like pivot-equal values. An empty
// or one-element range is left unchanged. Recursion depth is O(log n).
void sortWithIndex(double* values, int* indices, int left, int right);

}  // namespace robustfit
