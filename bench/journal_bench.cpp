// The cost of one accepted answer with the interview journal, beside the same
// answer without it, on a 200-question template: AcceptAnswer alone, and
// AcceptAnswer followed by the journal's write through the connection the
// entry dialog holds (and, for comparison, through a connection of its own
// per write). Interviews of both kinds run in turns; per answer it prints
// the median and the smallest time and the fsync calls, counted by wrapping
// the C library's fsync and fdatasync, which SQLite calls.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "bench/fsync_counter.h"
#include "bench/survey_bench.h"
#include "handheld/engine/answer_entry.h"
#include "handheld/engine/journal.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Way { Without, Held, OwnConnection };

struct Figures {
  std::vector<double> micros;  // per answer
  long long fsyncs = 0;
  size_t bodyBytes = 0;
};

// What an interviewer types for question i.
AnswerEntry EntryFor(const Question& q) {
  AnswerEntry e;
  switch (q.type) {
    case SingleChoice: e.answerField = u"1"; break;
    case Text: e.textField = u"A free answer, as typed"; break;
    case Real: e.answerField = u"38.5"; break;
    case MultipleChoice: e.answerField = u"1 3 5"; break;
    case YesNo:
    case YesNoDontKnow: e.yes = true; break;
    default: e.answerField = u"7"; break;
  }
  if (q.flags & Comment) e.textField = u"a comment";
  return e;
}

// One whole interview of the template, answer after answer.
void Interview(Questionnaire& q, Way way, Figures& f) {
  q.StartNew();
  std::unique_ptr<JournalWriter> held;
  if (way == Way::Held) held = std::make_unique<JournalWriter>();
  std::vector<int32_t> history;
  const Template& t = *q.tmpl;
  for (int32_t i = 0; i < t.questionCount(); ++i) {
    const AnswerEntry entry = EntryFor(t.questions[static_cast<size_t>(i)]);
    const long long fsyncsBefore = FsyncCalls();
    const auto start = Clock::now();
    const AnswerDecision d = AcceptAnswer(q, i, entry, EntryMode::Append);
    if (!d.accepted) std::fprintf(stderr, "answer %d refused\n", i);
    if (way != Way::Without) {
      history.push_back(i);
      const InterviewJournal j = MakeJournal(q, std::min(d.next, t.questionCount() - 1), history);
      if (way == Way::Held) {
        if (!held->Write(j)) std::fprintf(stderr, "a journal write failed\n");
      } else {
        JournalWriter own;
        if (!own.Write(j)) std::fprintf(stderr, "a journal write failed\n");
      }
      f.bodyBytes = EncodeJournal(j).size();
    }
    f.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    f.fsyncs += FsyncCalls() - fsyncsBefore;
  }
  if (held) held->End();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Print(const char* what, const Figures& f) {
  std::printf("%-44s median %9.1f us, min %8.1f us, %4.2f fsync calls per answer", what, Median(f.micros),
              f.micros.empty() ? 0 : *std::min_element(f.micros.begin(), f.micros.end()),
              static_cast<double>(f.fsyncs) / static_cast<double>(std::max<size_t>(f.micros.size(), 1)));
  if (f.bodyBytes) std::printf(", journal of a whole interview %zu bytes", f.bodyBytes);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int questions = argc > 2 ? std::atoi(argv[2]) : 200;
  TestDevice device;
  const int32_t kod = surveybench::ImportTemplate(device, questions);
  Template t;
  if (!kod || !t.Load(kod, true)) {
    std::fprintf(stderr, "the template could not be made\n");
    return 1;
  }
  const int32_t array = CreateArray(kod, u"Benchmark");
  surveybench::Populate(device, t, array, 1000);  // a day's work already stored
  Questionnaire q;
  q.OpenArray(t, array);

  Figures without, held, own;
  for (int r = 0; r < rounds; ++r) {  // in turns, so that both meet the same machine
    Interview(q, Way::Without, without);
    Interview(q, Way::Held, held);
    if (r == 0) Interview(q, Way::OwnConnection, own);
  }
  std::printf("One accepted answer, %d questions, %d interviews of each kind (database folder: %s):\n", questions,
              rounds, device.root().c_str());
  Print("AcceptAnswer alone", without);
  Print("AcceptAnswer and the journal (held connection)", held);
  Print("the journal, a writer (connection) per answer", own);
  std::printf("journal's own cost: median %.1f us (%.1f times the answer alone)\n",
              Median(held.micros) - Median(without.micros),
              Median(without.micros) > 0 ? Median(held.micros) / Median(without.micros) : 0.0);
  return 0;
}
