// The classifier selection dialog on a classifier of 200,000 codes (more
// than one classifier file can carry, so the rows go straight into
// CODETBL_VALUE): the time to open it and the time for one filter keystroke
// to refill the list, beside the bare SQLite query that the fill runs (every
// row stepped, code and value read as text) and beside the database layer's
// recordset over the same statement.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "handheld/db/db.h"
#include "handheld/db/schema.h"
#include "handheld/db/testing/db_testing.h"
#include "handheld/engine/dialogs/dialogs.h"
#include "handheld/engine/dialogs/entry_view.h"
#include "handheld/shell/app.h"
#include "handheld/shell/resources/resource_ids.h"
#include "handheld/shell/uiutil.h"
#include "platform/text/text.h"
#include "platform/ui/scripted_user.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

constexpr int32_t ClassifierKod = 21;

// Settlement-like names of 8 to 30 characters, from syllables.
std::string Name(int code) {
  static const char* syllables[] = {"ko", "va", "ly", "ne", "ri", "ka", "so", "ma", "do", "lu", "pe", "zy",
                                    "sha", "vo", "ti", "hor", "bel", "mir", "sad", "dub"};
  std::string name;
  unsigned x = static_cast<unsigned>(code) * 2654435761u;
  const int parts = 3 + static_cast<int>(x % 4);
  for (int i = 0; i < parts; ++i) {
    name += syllables[(x >> (i * 5)) % 20];
  }
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  if (x % 3 == 0) name += " (" + std::to_string(code % 97) + " district)";
  return name;
}

void Fill(const TestDevice& device, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(device.DatabaseFile().c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "insert into codetbls values (21, 'Settlements')", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) values( ?, ?, ?, ? )", -1,
                     &st, nullptr);
  for (int i = 1; i <= rows; ++i) {
    const int code = 100000 + i;
    const std::string codestr = std::to_string(code), value = Name(code);
    sqlite3_bind_int(st, 1, ClassifierKod);
    sqlite3_bind_int(st, 2, code);
    sqlite3_bind_text(st, 3, codestr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The statement run by SQLite itself: every row stepped, both fields read as
// text (UTF-8, or with `wide` as the UTF-16 the handheld works in) and the
// code as an integer, as the list needs them. Returns the rows.
int BareQuery(const TestDevice& device, const std::u16string& sql, double& ms, bool wide = false) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(device.DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const std::string utf8 = WideToUtf8(sql);
  auto start = Clock::now();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, utf8.c_str(), -1, &st, nullptr);
  int rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sqlite3_column_int(st, 0);
    if (wide) {
      sqlite3_column_text16(st, 0);
      sqlite3_column_text16(st, 1);
    } else {
      sqlite3_column_text(st, 0);
      sqlite3_column_text(st, 1);
    }
    ++rows;
  }
  sqlite3_finalize(st);
  ms = Ms(start);
  sqlite3_close(db);
  return rows;
}

// The database layer's recordset over the statement, read as the fill reads
// it; `open` gets the part that Open took (it reads the whole result).
double Recordset(const std::u16string& sql, double& open) {
  auto start = Clock::now();
  DbConnection connection(DatabasePath);
  ReportingRecordset rs(connection);
  rs.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
  open = Ms(start);
  for (rs.MoveFirst(); !rs.IsEof(); rs.MoveNext()) {
    rs.GetValue(0);
    rs.GetText(0);
    rs.GetText(1);
  }
  return Ms(start);
}

// Rows in the list after opening, after a keystroke that most rows match,
// and after one that leaves few.
struct Figures {
  int listed = 0, broadRows = 0, narrowRows = 0;
};

void Best(std::vector<double>& v, double& out) {
  std::sort(v.begin(), v.end());
  out = v.front();
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TestDevice device;
  Fill(device, rows);
  InitUi(argc, argv);
  RegisterShellDialogs();
  RegisterEngineDialogs();
  InstallUiHost(&QtHost());

  const std::u16string all = ClassifierStatement(ClassifierKod, u"", u"", 0);
  const std::u16string broad = ClassifierStatement(ClassifierKod, u"", u"a", 0);
  const std::u16string narrow = ClassifierStatement(ClassifierKod, u"", u"kovaly", 0);

  std::vector<double> bareWide, rsOpenAll, fillAll, open, typeBroad, typeNarrow, bareAll, bareBroad, bareNarrow, rsAll, rsBroad;
  Figures f;
  for (int run = 0; run < runs; ++run) {
    ScriptedUser user;
    Clock::time_point start;
    user.OnDialog(IDD_SELECT_CLASSIFIER, [&](ScriptedDialog& d) {
      open.push_back(Ms(start));
      f.listed = static_cast<int>(GetDlgItemAs<ListViewControl>(&d.dialog(), IDC_CLASSIFIER_LIST)->GetItemCount());
      auto t = Clock::now();
      d.TypeMore(IDC_VALUE_FILTER, u"a");
      typeBroad.push_back(Ms(t));
      f.broadRows = GetDlgItemAs<ListViewControl>(&d.dialog(), IDC_CLASSIFIER_LIST)->GetItemCount();
      d.Type(IDC_VALUE_FILTER, u"koval");
      t = Clock::now();
      d.TypeMore(IDC_VALUE_FILTER, u"y");
      typeNarrow.push_back(Ms(t));
      f.narrowRows = GetDlgItemAs<ListViewControl>(&d.dialog(), IDC_CLASSIFIER_LIST)->GetItemCount();
      // The shell's query-filled list on its own, over all rows.
      t = Clock::now();
      ListViewFillFromQuery(GetDlgItem(&d.dialog(), IDC_CLASSIFIER_LIST), all, u"Code, Value");
      fillAll.push_back(Ms(t));
      d.Press(IDCANCEL);
    });
    int32_t code = 100001;
    start = Clock::now();
    SelectClassifierCode(nullptr, ClassifierKod, code);
    PumpMessages();

    double ms = 0;
    BareQuery(device, all, ms);
    bareAll.push_back(ms);
    BareQuery(device, all, ms, true);
    bareWide.push_back(ms);
    BareQuery(device, broad, ms);
    bareBroad.push_back(ms);
    BareQuery(device, narrow, ms);
    bareNarrow.push_back(ms);
    double opened = 0;
    rsAll.push_back(Recordset(all, opened));
    rsOpenAll.push_back(opened);
    rsBroad.push_back(Recordset(broad, opened));
  }
  double o, tb, tn, ba, bb, bn, ra, rb, fa, roa, bw;
  Best(bareWide, bw);
  Best(rsOpenAll, roa);
  Best(fillAll, fa);
  Best(open, o);
  Best(typeBroad, tb);
  Best(typeNarrow, tn);
  Best(bareAll, ba);
  Best(bareBroad, bb);
  Best(bareNarrow, bn);
  Best(rsAll, ra);
  Best(rsBroad, rb);

  std::printf("classifier dialog on %d codes, best of %d runs\n", rows, runs);
  std::printf("  open (all %d rows listed):            %8.1f ms\n", f.listed, o);
  std::printf("    bare SQLite query:                  %8.1f ms   ratio %5.2fx\n", ba, o / ba);
  std::printf("    bare SQLite query, texts in UTF-16: %8.1f ms   ratio %5.2fx\n", bw, o / bw);
  std::printf("    database layer's recordset:         %8.1f ms   ratio %5.2fx (Open %.1f ms, fields %.1f ms)\n", ra,
              o / ra, roa, ra - roa);
  std::printf("    of which ListViewFillFromQuery:     %8.1f ms (its recordset %.1f ms, the list %.1f ms)\n", fa, ra,
              fa - ra);
  std::printf("  keystroke 'a' (%d rows listed):       %8.1f ms\n", f.broadRows, tb);
  std::printf("    bare SQLite query:                  %8.1f ms   ratio %5.2fx\n", bb, tb / bb);
  std::printf("    database layer's recordset:         %8.1f ms   ratio %5.2fx\n", rb, tb / rb);
  std::printf("  keystroke 'y' of \"kovaly\" (%d rows):  %8.1f ms\n", f.narrowRows, tn);
  std::printf("    bare SQLite query:                  %8.1f ms   ratio %5.2fx\n", bn, tn / bn);
  return 0;
}
