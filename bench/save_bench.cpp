// Questionnaire::Save of one questionnaire of a 200-question template into an
// array that holds a day's work, beside the same rows saved straight through
// SQLite with prepared statements in one transaction, both in turns: the time
// per save, the statements the store runs for it (counted by the store's own
// trace, re-reads included) and the fsync calls it costs (counted by wrapping
// the C library's fsync and fdatasync, which SQLite calls). The entry dialog
// saves through the connection it holds; a save through a connection of its
// own is shown as well.
//   save_bench [saves] [questions]
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "bench/bench_report.h"
#include "bench/fsync_counter.h"
#include "bench/survey_bench.h"

namespace {

struct Counts {
  long long statements = 0;  // counted by the store's trace
  long long layer = 0;       // statements and changes the database layer sent
  long long fsyncs = 0;
  int saves = 0;
};

// One save of the questionnaire through `connection`; its time.
double SaveOnce(Questionnaire& q, DbConnection& connection, std::mt19937& random, bool edit, Counts& c) {
  if (edit) {
    q.LoadByPosition(0);
  } else {
    q.StartNew();
  }
  surveybench::Fill(q, random);
  q.modified = true;
  const long long traced = connection.tracedCount(), layer = connection.statementCount(), fsyncs = FsyncCalls();
  const double seconds = benchreport::Time([&] {
    if (!q.Save(connection)) std::fprintf(stderr, "a save failed\n");
  });
  c.statements += connection.tracedCount() - traced;
  c.layer += connection.statementCount() - layer;
  c.fsyncs += FsyncCalls() - fsyncs;
  ++c.saves;
  return seconds;
}

// The same rows through SQLite: the row with its blob, then its texts.
class BareSave {
 public:
  explicit BareSave(const std::string& file) {
    sqlite3_open(file.c_str(), &db_);
    sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "delete from anketa where kod = ?", -1, &deleteRow_, nullptr);
    sqlite3_prepare_v2(db_, "delete from anketa_text where ank_kod = ?", -1, &deleteTexts_, nullptr);
    sqlite3_prepare_v2(db_,
                       "insert into anketa (KOD, ARRAY_KOD, PASS_KOD, STATUS, FKEY, indate, lastdate, ANS) "
                       "values (?, ?, ?, 0, ?, ?, ?, ?)",
                       -1, &row_, nullptr);
    sqlite3_prepare_v2(db_, "insert into anketa_text (ANK_KOD, ITEM_KOD, TEXT2) values (?, ?, ?)", -1, &text_, nullptr);
  }
  ~BareSave() {
    for (sqlite3_stmt* s : {deleteRow_, deleteTexts_, row_, text_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  double Save(const Questionnaire& q, bool edit, Counts& c) {
    const long long fsyncs = FsyncCalls();
    const double seconds = benchreport::Time([&] {
      std::vector<uint8_t> blob = q.BuildAnswerBlob();
      sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (edit) {
        Run(deleteRow_, [&] { sqlite3_bind_int(deleteRow_, 1, q.kod); });
        Run(deleteTexts_, [&] { sqlite3_bind_int(deleteTexts_, 1, q.kod); });
      }
      Run(row_, [&] {
        sqlite3_bind_int(row_, 1, q.kod);
        sqlite3_bind_int(row_, 2, q.arrayKod);
        sqlite3_bind_int(row_, 3, q.tmpl->kod);
        sqlite3_bind_int(row_, 4, q.key);
        sqlite3_bind_double(row_, 5, 45356.5);
        sqlite3_bind_double(row_, 6, 45357.5);
        sqlite3_bind_blob(row_, 7, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
      });
      for (int32_t i = 0; i < q.tmpl->questionCount(); ++i) {
        const Answer& a = q.answers[static_cast<size_t>(i)];
        if (!a.text) continue;
        const std::string utf8 = WideToUtf8(*a.text);
        Run(text_, [&] {
          sqlite3_bind_int(text_, 1, q.kod);
          sqlite3_bind_int(text_, 2, q.tmpl->questions[static_cast<size_t>(i)].itemCode);
          sqlite3_bind_text(text_, 3, utf8.c_str(), -1, SQLITE_TRANSIENT);
        });
      }
      ++c.statements;  // the commit
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
      c.statements += 1;  // the begin
    });
    c.fsyncs += FsyncCalls() - fsyncs;
    ++c.saves;
    return seconds;
  }
  Counts* counts = nullptr;

 private:
  template <class Bind>
  void Run(sqlite3_stmt* s, Bind bind) {
    bind();
    sqlite3_step(s);
    sqlite3_reset(s);
    ++statements_;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *deleteRow_ = nullptr, *deleteTexts_ = nullptr, *row_ = nullptr, *text_ = nullptr;
  long long statements_ = 0;

 public:
  long long statements() const { return statements_; }
};

void PrintCounts(const char* what, const Counts& c) {
  std::printf("  %-46s %6.1f statements run by the store (%5.1f sent by the layer), %4.2f fsync calls\n", what,
              static_cast<double>(c.statements) / c.saves, static_cast<double>(c.layer) / c.saves,
              static_cast<double>(c.fsyncs) / c.saves);
}

}  // namespace

int main(int argc, char** argv) {
  const int saves = argc > 1 ? std::atoi(argv[1]) : 100;
  const int questions = argc > 2 ? std::atoi(argv[2]) : 200;
  TestDevice device;
  int32_t kod = surveybench::ImportTemplate(device, questions);
  Template t;
  if (!kod || !t.Load(kod, true)) {
    std::fprintf(stderr, "the template could not be made\n");
    return 1;
  }
  int32_t array = CreateArray(kod, u"Benchmark");
  surveybench::Populate(device, t, array, 1000);  // a day's work already stored

  std::printf("Questionnaire::Save, %d questions (answer blob %d bytes), %d saves each:\n", questions, t.AnswerLength(),
              saves);
  for (bool edit : {false, true}) {
    std::printf("%s:\n", edit ? "a stored questionnaire edited" : "a new questionnaire");
    Questionnaire q;
    q.OpenArray(t, array);
    std::mt19937 random(11);
    {
      // As the entry dialog saves: through the connection it holds.
      DbConnection held(DatabasePath);
      held.TraceStatements();
      q.HoldConnection(&held);
      BareSave bare(device.DatabaseFile());
      Counts ours, theirs;
      benchreport::Samples saved, baseline;
      benchreport::Alternate(
          saves, [&] { return SaveOnce(q, held, random, edit, ours); },
          [&] {
            // The same questionnaire again, under a number of its own.
            q.kod = q.maxKod + 1000000 + theirs.saves;
            return bare.Save(q, false, theirs);
          },
          saved, baseline);
      theirs.statements += bare.statements();
      benchreport::Print("Questionnaire::Save (held connection)", saved, "the same rows through SQLite", baseline);
      PrintCounts("Questionnaire::Save:", ours);
      PrintCounts("through SQLite:", theirs);
      q.HoldConnection(nullptr);
    }

    // With no other connection open, a save through a connection of its own, closed after it: its log is
    // checkpointed and removed when the last connection closes.
    Counts own;
    benchreport::Samples alone;
    long long closing = 0;
    for (int n = 0; n < saves / 4 + 1; ++n) {
      std::optional<DbConnection> connection(std::in_place, DatabasePath);
      connection->TraceStatements();
      alone.Add(SaveOnce(q, *connection, random, edit, own));
      const long long before = FsyncCalls();
      connection.reset();
      closing += FsyncCalls() - before;
    }
    benchreport::PrintLine("Save, a connection of its own (and closed)", alone);
    PrintCounts("with its own connection:", own);
    std::printf("  %-46s %4.2f fsync calls more\n",
                "closing that connection:", static_cast<double>(closing) / own.saves);
  }
  return 0;
}
