// Template::Load of a 1,000-question template (a third single choice with 10
// alternatives, a third Integer with intervals, a third text), beside one SQL
// join that reads the same rows. Both open their connection, as a load does.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exchange/template_writer.h"
#include "handheld/db/schema.h"
#include "handheld/db/testing/db_testing.h"
#include "handheld/engine/template.h"
#include "handheld/sync/import.h"
#include "handheld/sync/template_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

exchange::TemplateDefinition Survey(int questions) {
  exchange::TemplateDefinition t;
  t.name = "Large survey";
  for (int i = 0; i < questions; ++i) {
    exchange::QuestionDefinition q;
    q.text = "Question number " + std::to_string(i + 1) + " of the large survey";
    q.comment = "A comment";
    q.flags = "N";
    q.jump = static_cast<uint16_t>(std::min(i + 3, questions));
    if (i % 3 == 0) {
      q.type = 1;
      for (int a = 1; a <= 10; ++a)
        q.alternatives.push_back({static_cast<uint16_t>(a), 0, static_cast<uint16_t>(a == 10 ? 6000 : 0),
                                  "Alternative " + std::to_string(a)});
    } else if (i % 3 == 1) {
      q.type = 6;
      q.validRanges = {{0.0f, 100.0f, 0}, {200.0f, 300.0f, 0}};
      q.navigationRanges = {{0.0f, 10.0f, static_cast<uint16_t>(std::min(i + 5, questions))},
                            {std::nullopt, -1.0f, 6000}};
    } else {
      q.type = 2;
    }
    t.questions.push_back(std::move(q));
  }
  return t;
}

// The same rows in one query; the number of values read.
long long ThroughJoin(const std::string& file, int kod) {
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
    for (int c = 0; c < 17; ++c) {
      if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
        values += sqlite3_column_bytes16(st, c) > 0;
        (void)sqlite3_column_text16(st, c);
      } else {
        values += sqlite3_column_int64(st, c) != 0 || sqlite3_column_double(st, c) != 0;
      }
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return values;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int questions = argc > 1 ? std::atoi(argv[1]) : 1000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 11;
  TestDevice device;
  if (!exchange::WriteTemplateFile(device.Path("My Documents/Personal/QERN/Sync/large.tmt"), Survey(questions)))
    return 1;
  int32_t kod = NextTemplateKod + 1;
  if (!ImportExchangeFiles(SyncFolder)) return 1;

  auto measure = [&](double& load, double& join, int32_t& loaded) {
    std::vector<double> loads, joins;
    for (int run = 0; run < runs; ++run) {
      Template t;
      auto start = Clock::now();
      if (!t.Load(kod, true)) std::exit(1);
      loads.push_back(Seconds(start));
      loaded = t.questionCount();
      start = Clock::now();
      ThroughJoin(device.DatabaseFile(), kod);
      joins.push_back(Seconds(start));
    }
    load = Median(loads);
    join = Median(joins);
  };
  double load = 0, join = 0;
  int32_t loaded = 0;
  measure(load, join, loaded);
  std::printf("template of %d questions (%s rows), median of %d runs:\n", loaded,
              device.Value("select (select count(*) from passport) + (select count(*) from alts) + "
                           "(select count(*) from range)")
                  .c_str(),
              runs);
  std::printf("  Template::Load (one query per question):  %8.2f ms\n", load * 1000);
  std::printf("  one SQL join reading the same rows:       %8.2f ms\n", join * 1000);
  std::printf("  ratio Load / join:                        %8.2fx\n", load / join);

  // The schema has no index on ALTS.ITEM_KOD: each alternatives query walks
  // the whole table in KOD order. What an index would change, for comparison:
  device.Exec("create index bench_alts_item on alts (pass_kod, item_kod)");
  measure(load, join, loaded);
  std::printf("with an index on ALTS (PASS_KOD, ITEM_KOD), which the schema does not have:\n");
  std::printf("  Template::Load:                            %8.2f ms\n", load * 1000);
  std::printf("  one SQL join:                              %8.2f ms\n", join * 1000);
  std::printf("  ratio Load / join:                        %8.2fx\n", load / join);
  return 0;
}
