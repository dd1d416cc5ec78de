// The reference census: the literal double loop, kept free of any cleverness on purpose.
#include "census_model.hpp"

#include <cstdio>
#include <map>

namespace census_test {

std::string census_model(int bound, int threshold, int last_row) {
    std::map<float, int> A;
    std::string text;
    for (int i = 1; i <= last_row; ++i) {
        for (int j = 1; j <= bound; ++j) {
            int a = i;
            int b = j;
            while (b != 0) {
                const int r = a % b;
                a = b;
                b = r;
            }
            const int g = a;
            const float key = static_cast<float>(i) / static_cast<float>(j);
            if (g == 1) A[key] += 1;
            if (A[key] == threshold && g == 1) {
                char line[32];
                const int n = std::snprintf(line, sizeof line, "%d %d\n", i, j);
                text.append(line, static_cast<std::size_t>(n));
            }
        }
    }
    return text;
}

}  // namespace census_test
