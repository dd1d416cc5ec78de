// The census written as the plain loop over all pairs, used by the tests as the reference output.
//
// It shares no code with the engine: one ordered map from the binary32 quotient to its tally,
// gcd by Euclid's remainder loop, and one snprintf per report. It is slow (a map operation per
// pair) and meant for bound * last_row up to about ten million pairs.
//
// Invariant: the text returned is, line by line in enumeration order (ascending i, then ascending
// j), "i j\n" for each coprime pair that brings its key's tally to exactly `threshold`.
#pragma once

#include <string>

namespace census_test {

// Report text of rows 1 .. last_row with 1 <= j <= bound.
std::string census_model(int bound, int threshold, int last_row);

}  // namespace census_test
