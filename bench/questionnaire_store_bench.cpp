// The questionnaire store's operations on arrays of 1,000, 10,000 and 50,000
// questionnaires (or the counts given) of a 200-question template, all in one
// database: StartNew (the counters), LoadByKey and LoadByPosition of the
// array's last questionnaire, each questionnaire bound with a connection held
// as the entry dialog holds one. Each operation on each larger array is
// printed beside the same operation on the smallest, measured in turns. The
// last lines count the array again after a change (a save, say): a walk over
// the array's index.
//   questionnaire_store_bench [runs] [questionnaires...]
#include <cstdlib>

#include "bench/bench_report.h"
#include "bench/survey_bench.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 10000, 50000};
  TestDevice device;
  int32_t kod = surveybench::ImportTemplate(device, 200);
  Template t;
  if (!kod || !t.Load(kod, true)) {
    std::fprintf(stderr, "the template could not be made\n");
    return 1;
  }
  std::vector<int32_t> arrays;
  int32_t first = 0;
  for (int count : counts) {
    arrays.push_back(CreateArray(kod, u"Benchmark"));
    // Keys and KODs of each array follow those of the arrays before it.
    if (!surveybench::Populate(device, t, arrays.back(), count, first)) {
      std::fprintf(stderr, "the array could not be filled\n");
      return 1;
    }
    first += count;
  }
  struct Operation {
    const char* name;
    bool (*run)(Questionnaire&, int count);
  } operations[] = {
      {"StartNew", [](Questionnaire& q, int) { return q.StartNew(); }},
      {"LoadByKey (the last key)", [](Questionnaire& q, int) { return q.LoadByKey(q.maxKey); }},
      {"LoadByPosition (the last position)", [](Questionnaire& q, int count) { return q.LoadByPosition(count - 1); }},
  };
  // Bound as the entry dialog binds them: with a connection held open.
  std::vector<std::unique_ptr<DbConnection>> held;
  std::vector<std::unique_ptr<Questionnaire>> bound;
  for (int32_t array : arrays) {
    held.push_back(std::make_unique<DbConnection>(DatabasePath));
    bound.push_back(std::make_unique<Questionnaire>());
    if (!bound.back()->OpenArray(t, array)) return 1;
    bound.back()->HoldConnection(held.back().get());
  }
  for (const Operation& op : operations) {
    std::printf("%s:\n", op.name);
    for (size_t n = 1; n < counts.size(); ++n) {
      benchreport::Samples large, small;
      auto timed = [&](size_t which) {
        return benchreport::Time([&] {
          if (!op.run(*bound[which], counts[which])) {
            std::fprintf(stderr, "%s failed\n", op.name);
            std::exit(1);
          }
        });
      };
      benchreport::Alternate(runs, [&] { return timed(n); }, [&] { return timed(0); }, large, small);
      const std::string figure = "with " + std::to_string(counts[n]) + " questionnaires";
      const std::string baseline = "with " + std::to_string(counts[0]) + " questionnaires";
      benchreport::Print(figure.c_str(), large, baseline.c_str(), small);
    }
  }
  // After any change the counters are read again: the count walks the index.
  std::printf("RefreshCounters after a change of the database:\n");
  for (size_t n = 1; n < counts.size(); ++n) {
    benchreport::Samples large, small;
    auto recount = [&](size_t which) {
      bound[which]->HoldConnection(held[which].get());  // forgets what it read
      return benchreport::Time([&] { bound[which]->RefreshCounters(); });
    };
    benchreport::Alternate(runs, [&] { return recount(n); }, [&] { return recount(0); }, large, small);
    const std::string figure = "with " + std::to_string(counts[n]) + " questionnaires";
    const std::string baseline = "with " + std::to_string(counts[0]) + " questionnaires";
    benchreport::Print(figure.c_str(), large, baseline.c_str(), small);
  }
  return 0;
}
