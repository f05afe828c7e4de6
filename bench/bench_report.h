#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// What every bench program shares: medians of interleaved samples and the one
// line per figure that scripts/bench gathers into its table.
namespace sorafuda::bench {

inline double median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[middle]
                                   : (samples[middle - 1] + samples[middle]) / 2.0;
}

// The median of a[i] / b[i] over samples taken in pairs, so that a change in
// how busy the machine is between rounds cancels out of the ratio.
inline double paired_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        ratios.push_back(a[i] / b[i]);
    }
    return median(ratios);
}

// The median of a[i] - b[i] over samples taken in pairs, as paired_ratio.
inline double paired_difference(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> differences;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        differences.push_back(a[i] - b[i]);
    }
    return median(differences);
}

inline double maximum(const std::vector<double>& samples) {
    return samples.empty() ? 0.0 : *std::max_element(samples.begin(), samples.end());
}

inline std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One row of the table, tab-separated behind a tag that scripts/bench greps for,
// so that the samples printed around it may say anything.
inline void print_row(const std::string& figure, const std::string& value, const std::string& floor,
                      const std::string& ratio, const std::string& goal, const std::string& met) {
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), floor.c_str(),
                ratio.c_str(), goal.c_str(), met.c_str());
    std::fflush(stdout);
}

inline std::string verdict(bool met) {
    return met ? "yes" : "NO";
}

}  // namespace sorafuda::bench
