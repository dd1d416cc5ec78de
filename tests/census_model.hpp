// The census written as the plain loop over all pairs, used by the tests as the reference output.
//
// Two forms, sharing no code with the engine: gcd by Euclid's remainder loop, the key as
// float(i) / float(j), a tally per key read back after each pair, and std::to_chars per report.
// census_model keeps the tallies in an ordered map from the binary32 quotient: the literal
// reference, slow (about 700 ns a pair), meant for bound * last_row up to about ten million pairs.
// census_flat_model keeps them in a flat byte per bit pattern of the key space: about 140 ns a
// pair at the real bound and 220 at bound 14000 (nearly all of it a cache miss on the byte), for
// domains of up to a few hundred million pairs. The tests check it against the map where both
// report.
//
// histogram_model and value_model ask the other two questions of the same loop: how many keys hold
// each tally, and which pairs lie on one key.
//
// Invariant: the text returned for a domain (bound, threshold, last_row) is, line by line in
// enumeration order (ascending i, then ascending j), "i j\n" for each coprime pair of rows
// 1 .. last_row, 1 <= j <= bound, that brings its key's tally to exactly `threshold`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace census_test {

// Report text of rows 1 .. last_row with 1 <= j <= bound.
std::string census_model(int bound, int threshold, int last_row);

// A domain of a given bound: its threshold (at most 254) and its last row (at most the bound).
struct ModelDomain {
    int threshold;
    int last_row;
};

// The same text as census_model for each domain of one bound, in one pass over rows 1 .. the
// largest last row. That serves them all: a key's tally does not depend on the threshold, and the
// rows before a row are the same however many follow, so the domain's reports are those pairs of
// its rows that bring a tally to its threshold.
std::vector<std::string> census_flat_model(int bound, std::span<const ModelDomain> domains);
inline std::string census_flat_model(int bound, int threshold, int last_row) {
    const ModelDomain domain{threshold, last_row};
    return census_flat_model(bound, std::span(&domain, 1)).front();
}

// The tally histogram of rows 1 .. last_row with 1 <= j <= bound, from the map of census_model:
// [t] is how many keys hold exactly t coprime pairs, for t = 1 up to the largest tally; [0] is 0.
// Empty when last_row is 0.
std::vector<std::uint64_t> histogram_model(int bound, int last_row);

// "i j\n" for each coprime pair of rows 1 .. last_row, 1 <= j <= bound, whose key is `value`, in
// enumeration order: every pair of the domain compared with it.
std::string value_model(int bound, int last_row, float value);

}  // namespace census_test
