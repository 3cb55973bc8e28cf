// The questionnaire store's operations on arrays of 1,000, 10,000 and 50,000
// questionnaires (or the counts given) of a 200-question template, all in one
// database: StartNew (the counters), LoadByKey and LoadByPosition of the
// array's last questionnaire, each questionnaire bound with a connection held
// as the entry dialog holds one. Each operation on each larger array is
// printed beside the same operation on the smallest, measured in turns.
// Then the same after a change: after another connection has changed the
// database (the counters and the positions are read again: a walk over the
// array's index), and after a save of this questionnaire through the held
// connection (a new one before StartNew; an edit before the spinner's step
// back to the questionnaire before it), the save itself not timed.
//   questionnaire_store_bench [runs] [questionnaires...]
#include <cstdlib>
#include <functional>

#include "bench/bench_report.h"
#include "bench/survey_bench.h"

namespace {

int runs = 15;
std::vector<int> counts;
std::vector<std::unique_ptr<DbConnection>> held;
std::vector<std::unique_ptr<Questionnaire>> bound;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s failed\n", what);
  std::exit(1);
}

// `timed` on each larger array beside the smallest, in turns; `prepare`
// (not timed) runs before each.
void Compare(const char* title, const std::function<void(size_t)>& prepare, const std::function<void(size_t)>& timed) {
  std::printf("%s:\n", title);
  for (size_t n = 1; n < counts.size(); ++n) {
    benchreport::Samples large, small;
    auto once = [&](size_t which) {
      prepare(which);
      return benchreport::Time([&] { timed(which); });
    };
    benchreport::Alternate(
        runs, [&] { return once(n); }, [&] { return once(0); }, large, small);
    const std::string figure = "with " + std::to_string(counts[n]) + " questionnaires";
    const std::string baseline = "with " + std::to_string(counts[0]) + " questionnaires";
    benchreport::Print(figure.c_str(), large, baseline.c_str(), small);
  }
}

void SaveThroughHeld(size_t which, std::mt19937& random) {
  Questionnaire& q = *bound[which];
  surveybench::Fill(q, random);
  q.modified = true;
  Check(q.Save(*held[which]), "Save");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) runs = std::atoi(argv[1]);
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
  // Bound as the entry dialog binds them: with a connection held open.
  for (int32_t array : arrays) {
    held.push_back(std::make_unique<DbConnection>(DatabasePath));
    bound.push_back(std::make_unique<Questionnaire>());
    if (!bound.back()->OpenArray(t, array)) return 1;
    bound.back()->HoldConnection(held.back().get());
  }
  auto nothing = [](size_t) {};
  auto q = [](size_t which) -> Questionnaire& { return *bound[which]; };

  Compare("StartNew", nothing, [&](size_t w) { Check(q(w).StartNew(), "StartNew"); });
  Compare("LoadByKey (the last key)", nothing, [&](size_t w) { Check(q(w).LoadByKey(q(w).maxKey), "LoadByKey"); });
  Compare("LoadByPosition (the last position)", nothing,
          [&](size_t w) { Check(q(w).LoadByPosition(counts[w] - 1), "LoadByPosition"); });

  // Another connection commits (here: the held one is told to forget what it
  // read, which costs the same): the array is read again.
  auto forget = [&](size_t w) { q(w).HoldConnection(held[w].get()); };
  Compare("RefreshCounters after a change by another connection", forget, [&](size_t w) { q(w).RefreshCounters(); });
  Compare("LoadByPosition (the last) after a change by another connection", forget,
          [&](size_t w) { Check(q(w).LoadByPosition(counts[w] - 1), "LoadByPosition"); });

  // Saves of this questionnaire through the held connection. New ones take
  // KODs of their own, above every array's.
  for (size_t w = 0; w < bound.size(); ++w) q(w).maxKod = 1000000 * static_cast<int32_t>(w + 1);
  std::mt19937 random(3);
  // (StartNew, not timed, reads again what the other arrays' saves changed.)
  Compare(
      "StartNew after a save of a new questionnaire",
      [&](size_t w) {
        Check(q(w).StartNew(), "StartNew");
        SaveThroughHeld(w, random);
      },
      [&](size_t w) { Check(q(w).StartNew(), "StartNew"); });
  // The spinner in edit mode: the questionnaire shown is saved, then the one
  // before it loaded; the walk goes back from the last. (Each array's saves
  // are another connection's to the other arrays: each questionnaire is
  // loaded again, not timed, before it is edited, so that only its own save
  // lies between what its connection read and the load timed.)
  std::vector<int32_t> at(bound.size());
  for (size_t w = 0; w < bound.size(); ++w) {
    q(w).RefreshCounters();
    at[w] = q(w).count - 1;
  }
  Compare(
      "LoadByPosition (the one before) after an edit's save",
      [&](size_t w) {
        Check(q(w).LoadByPosition(at[w]), "LoadByPosition");
        SaveThroughHeld(w, random);
        --at[w];
      },
      [&](size_t w) { Check(q(w).LoadByPosition(at[w]), "LoadByPosition"); });
  return 0;
}
