/*
 * Reduces lists of timings to median and extremes, prints them in aligned columns, judges ratios
 * against goals and reads baseline files.
 */
#include "Figures.h"

#include <fstream>
#include <string>

#include <algorithm>
#include <cstdio>

// Sorts its own copy, so callers keep their values in run order. An empty list gives all zeros.
Summary Summarise(std::vector<double> values)
{
    Summary s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the middle two: 1, 2, 3, 4 gives 2.5.
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

double Milliseconds(BenchClock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void PrintLine(const char* name, const std::vector<double>& values, const char* unit)
{
    const Summary s = Summarise(values);
    std::printf("  %-34s median %9.2f %-5s min %9.2f   max %9.2f   (%zu runs)\n", name, s.median, unit, s.min, s.max,
                values.size());
}

bool PrintRatio(const char* name, double ratio, double goal)
{
    // The unrounded ratio decides: 1.1504 against 1.15 prints as 1.150 and is still missed.
    const bool met = ratio <= goal;
    std::printf("  %-34s %6.3f   goal <= %.2f   %s\n", name, ratio, goal, met ? "met" : "MISSED");
    return met;
}

std::vector<std::istringstream> BaselineLines(const char* path)
{
    std::vector<std::istringstream> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#')
            lines.emplace_back(line);
    }
    return lines;
}
