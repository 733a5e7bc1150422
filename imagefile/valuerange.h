// The range of the values written, shared by the float TIFF writer and
// dumpdoubles.
#pragma once

#include <cstddef>

// Extends [*min, *max] over n values as a scan value by value would: the
// minimum gives way only to a strictly smaller value, the maximum only to
// a strictly larger one, so a NaN never enters and of equal values (0 and
// -0) the first one seen stays. Both bounds start as the first value.
void ExtendRange(const double *values, std::size_t n, double *min, double *max);
