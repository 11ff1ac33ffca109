// Medians and their printing, shared by the benchmark programs.
#pragma once

#include <chrono>
#include <sstream>
#include <vector>

using BenchClock = std::chrono::steady_clock;

struct Summary {
    double median = 0, min = 0, max = 0;
};

Summary Summarise(std::vector<double> values);

double Milliseconds(BenchClock::duration duration);

// "  name   median … min … max … (n runs)" with `unit` after the median.
void PrintLine(const char* name, const std::vector<double>& values, const char* unit = "ms");

// "  name   ratio   goal <= goal   met|MISSED"; returns whether the goal is met.
bool PrintRatio(const char* name, double ratio, double goal);

// The figure lines of a baseline file, each as a stream of its fields: blank lines and lines that
// begin with '#' left out. None when the file cannot be read.
std::vector<std::istringstream> BaselineLines(const char* path);
