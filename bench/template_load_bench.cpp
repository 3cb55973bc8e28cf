// Template::Load of templates whose questions are a third single choice with
// 10 alternatives, a third Integer with intervals, a third text, beside one
// SQL join that reads the same rows. Both open their connection, as a load
// does.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "exchange/template_writer.h"
#include "handheld/engine/template.h"
#include "handheld/store/schema.h"
#include "handheld/store/testing/store_testing.h"
#include "handheld/sync/import.h"
#include "handheld/sync/template_file.h"

namespace {

// Builds questionnaire templates, loads them through the import path of the handheld and times
// Template::Load against a single SQL query. Survey makes a definition in memory; main writes one
// .tmt file per size into the sync folder of a TestDevice, imports them all, and finds the kod of
// each template again in the database. The vectors sizes and kods run in parallel, so entry n of
// both belongs to the same template. Timing starts only after every import is done, with Load and
// ThroughJoin taking turns on the same kod.
exchange::TemplateDefinition Survey(int questions) {
  exchange::TemplateDefinition t;
  t.name = "Large survey";
  for (int i = 0; i < questions; ++i) {
    exchange::QuestionDefinition q;
    q.text = "Question number " + std::to_string(i + 1) + " of the large survey";
    q.comment = "A comment";
    q.flags = "N";
    // The target is i + 3 capped at the question count, so it never points past the end: of 100
    // questions, i = 0 gives 3 and i = 98 gives 100 instead of 101.
    q.jump = static_cast<uint16_t>(std::min(i + 3, questions));
    if (i % 3 == 0) {
      q.type = exchange::QuestionType::SingleChoice;
      for (int a = 1; a <= 10; ++a)
        q.alternatives.push_back({static_cast<uint16_t>(a), 0, static_cast<uint16_t>(a == 10 ? 6000 : 0),
                                  "Alternative " + std::to_string(a)});
    } else if (i % 3 == 1) {
      q.type = exchange::QuestionType::Integer;
      q.validRanges = {{0.0f, 100.0f, 0}, {200.0f, 300.0f, 0}};
      // The first interval's target is capped in the same way as the jump. The second has no lower
      // bound and ends at -1, outside both valid ranges above.
      q.navigationRanges = {{0.0f, 10.0f, static_cast<uint16_t>(std::min(i + 5, questions))},
                            {std::nullopt, -1.0f, 6000}};
    } else {
      q.type = exchange::QuestionType::Text;
    }
    t.questions.push_back(std::move(q));
  }
  return t;
}

// The same rows in one query; the number of values read.
long long ThroughJoin(const std::string& file, int kod) {
  // The left joins matter: a question with neither alternatives nor ranges, such as a text, still
  // comes back as one row with NULLs in the joined columns.
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "select p.question, p.question2, p.commnt, p.tag, p.type2, p.flags, p.item_kod, p.blank_jump, "
                     "p.jump, a.kod, a.name, a.nav_kod, a.text_flag, r.rng_from, r.rng_to, r.nav_kod, r.norder "
                     "from passport p left join alts a on a.pass_kod = p.pass_kod and a.item_kod = p.item_kod "
                     "left join range r on r.pass_kod = p.pass_kod and r.item_kod = p.item_kod "
                     "where p.pass_kod = ? order by p.tag, a.kod, r.norder",
                     -1, &st, nullptr);
  sqlite3_bind_int(st, 1, kod);
  long long values = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // 17 is the number of columns in the select list; the two must change together.
    for (int c = 0; c < 17; ++c) {
      if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
        // Text is asked for as UTF-16 and each value is touched, so that the query pays for
        // delivering its columns and not only for stepping over rows.
        values += sqlite3_column_bytes16(st, c) > 0;
        (void)sqlite3_column_text16(st, c);
      } else {
        // A NULL reads as 0 both ways and adds nothing. The second test catches fractions: 0.5 is
        // 0 as an integer but not as a double.
        values += sqlite3_column_int64(st, c) != 0 || sqlite3_column_double(st, c) != 0;
      }
    }
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return values;
}

}  // namespace

// Template::Load of templates of 100, 1,000 and 5,000 questions (or the sizes
// given) in one database, each beside the join that reads its rows.
//   template_load_bench [runs] [questions...]
int main(int argc, char** argv) {
  // Sizes are read from the second argument on, so they can be given only together with the number
  // of runs.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100, 1000, 5000};
  TestDevice device;
  std::vector<int32_t> kods;
  for (size_t n = 0; n < sizes.size(); ++n) {
    const std::string name = "My Documents/Personal/QERN/Sync/t" + std::to_string(n) + ".tmt";
    if (!exchange::WriteTemplateFile(device.Path(name), Survey(sizes[n]))) return 1;
  }
  ImportOutcome imports;
  // An import without templates ends the run here, because front() below needs at least one kod.
  if (!ImportExchangeFiles(SyncFolder, imports) || imports.templateKods.empty()) return 1;
  const int32_t first = imports.templateKods.front();
  // The import numbers the templates in the order it finds the files.
  for (size_t n = 0; n < sizes.size(); ++n) {
    // The template is recognised by its number of questions, which tells templates apart only
    // while the sizes differ.
    const std::string kod = device.Value(
        "select kod from passports where (select count(*) from passport where "
        "pass_kod = passports.kod) = " +
        std::to_string(sizes[n]));
    // When no template has that many questions, the kod is taken as the first imported one plus n.
    kods.push_back(kod.empty() ? first + static_cast<int32_t>(n) : std::stoi(kod));
  }
  std::printf("Template::Load (one query per question) beside one SQL join reading the same rows\n");
  for (size_t n = 0; n < sizes.size(); ++n) {
    benchreport::Samples load, join;
    int32_t loaded = 0;
    benchreport::Alternate(
        runs,
        [&] {
          // The Template is made before the clock starts and destroyed after it stops, so the
          // figure holds Load alone.
          Template t;
          double seconds = benchreport::Time([&] {
            if (!t.Load(kods[n], true)) std::exit(1);
          });
          loaded = t.questionCount();
          return seconds;
        },
        [&] { return benchreport::Time([&] { ThroughJoin(device.DatabaseFile(), kods[n]); }); }, load, join);
    // The rows of the three tables are added up, not the rows of the join, which repeats a
    // question for each of its alternatives or ranges.
    const std::string rows =
        device.Value("select (select count(*) from passport where pass_kod = " + std::to_string(kods[n]) +
                     ") + (select count(*) from alts where pass_kod = " + std::to_string(kods[n]) +
                     ") + (select count(*) from range where pass_kod = " + std::to_string(kods[n]) + ")");
    std::printf("template of %d questions (%s rows):\n", loaded, rows.c_str());
    benchreport::Print("Template::Load", load, "one SQL join", join);
  }
  return 0;
}
