// What every benchmark prints: its figure beside its baseline, both measured
// in turns (so that a busy machine hurts both alike), each with its minimum
// and median, and the ratios of the two. And the peak memory of a piece of
// work, for the benchmarks that must stay flat.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace benchreport {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Times `body` once, in seconds.
template <class Body>
double Time(Body body) {
  auto start = Clock::now();
  body();
  return Seconds(start);
}

struct Samples {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  double Min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
  double Median() const {
    if (values.empty()) return 0;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};

// Runs figure and baseline `runs` times each, one after the other; each
// returns its time in seconds.
template <class Figure, class Baseline>
void Alternate(int runs, Figure figure, Baseline baseline, Samples& figures, Samples& baselines) {
  for (int run = 0; run < runs; ++run) {
    figures.Add(figure());
    baselines.Add(baseline());
  }
}

// Seconds shown in the unit that suits them.
inline std::string Duration(double seconds) {
  char text[32];
  if (seconds >= 1)
    std::snprintf(text, sizeof text, "%9.3f s ", seconds);
  else if (seconds >= 1e-3)
    std::snprintf(text, sizeof text, "%9.3f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%9.2f us", seconds * 1e6);
  return text;
}

inline void PrintLine(const char* what, const Samples& s) {
  std::printf("  %-46s min %s  median %s  (%zu runs)\n", what, Duration(s.Min()).c_str(), Duration(s.Median()).c_str(),
              s.values.size());
}

// The figure, the baseline and the ratio figure / baseline.
inline void Print(const char* figureName, const Samples& figure, const char* baselineName, const Samples& baseline) {
  PrintLine(figureName, figure);
  PrintLine(baselineName, baseline);
  std::printf("  %-46s min %9.2fx     median %9.2fx\n", "ratio", figure.Min() / baseline.Min(),
              figure.Median() / baseline.Median());
}

// Peak resident memory from here on: ResetPeak, then the work, then PeakKb.
inline void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}
inline long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}
inline long PeakKb() { return StatusKb("VmHWM:"); }
inline long ResidentKb() { return StatusKb("VmRSS:"); }

}  // namespace benchreport
