// The classifier selection dialog on the last of 5 classifiers of 200,000
// codes each (more than one classifier file can carry, so the rows go
// straight into CODETBL_VALUE): the time to open it and the time for one filter keystroke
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

#include "bench/bench_report.h"
#include "bench/classifier_rows.h"
#include "handheld/base/resource_ids.h"
#include "handheld/db/db.h"
#include "handheld/entry/dialogs.h"
#include "handheld/entry/entry_view.h"
#include "handheld/shell/app.h"
#include "handheld/store/schema.h"
#include "handheld/store/testing/store_testing.h"
#include "handheld/ui/uiutil.h"
#include "platform/text/text.h"
#include "platform/ui/scripted_user.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

int32_t ClassifierKod = 21;

// Settlement-like names of 8 to 30 characters, from syllables.
std::string Name(int code) {
  static const char* syllables[] = {"ko", "va", "ly",  "ne", "ri", "ka",  "so",  "ma",  "do",  "lu",
                                    "pe", "zy", "sha", "vo", "ti", "hor", "bel", "mir", "sad", "dub"};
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

// Classifiers 21, 22, ... of `rows` codes each; the dialog opens the last.
void Fill(const TestDevice& device, int rows, int classifiers) {
  sqlite3* db = nullptr;
  sqlite3_open(device.DatabaseFile().c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  {
    benchrows::ValueRows insert(db);
    for (int k = 0; k < classifiers; ++k) {
      const std::string table = "insert into codetbls values (" + std::to_string(21 + k) + ", 'Settlements')";
      sqlite3_exec(db, table.c_str(), nullptr, nullptr, nullptr);
      for (int i = 1; i <= rows; ++i) insert.Add(21 + k, 100000 + i, Name(100000 + i));
    }
  }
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

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const int classifiers = argc > 3 ? std::atoi(argv[3]) : 5;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TestDevice device;
  Fill(device, rows, classifiers);
  ClassifierKod = 21 + classifiers - 1;
  InitUi(argc, argv);
  RegisterShellDialogs();
  RegisterEntryDialogs();
  InstallUiHost(&QtHost());

  const std::u16string all = ClassifierStatement(ClassifierKod, u"", u"", 0);
  const std::u16string broad = ClassifierStatement(ClassifierKod, u"", u"a", 0);
  const std::u16string narrow = ClassifierStatement(ClassifierKod, u"", u"kovaly", 0);

  std::vector<double> bareWide, rsOpenAll, fillAll, open, typeBroad, typeNarrow, bareAll, bareBroad, bareNarrow, rsAll,
      rsBroad;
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
  auto samples = [](const std::vector<double>& ms) {
    benchreport::Samples out;
    for (double v : ms) out.Add(v / 1e3);
    return out;
  };
  std::printf("classifier dialog on the last of %d classifiers of %d codes, %d runs of each, in turns\n", classifiers,
              rows, runs);
  std::printf("open (all %d rows listed):\n", f.listed);
  benchreport::Print("opening the dialog", samples(open), "bare SQLite query", samples(bareAll));
  benchreport::Print("opening the dialog", samples(open), "bare SQLite query, texts in UTF-16", samples(bareWide));
  benchreport::Print("opening the dialog", samples(open), "database layer's recordset", samples(rsAll));
  benchreport::PrintLine("of which the recordset's Open", samples(rsOpenAll));
  benchreport::PrintLine("ListViewFillFromQuery", samples(fillAll));
  std::printf("keystroke 'a' (%d rows listed):\n", f.broadRows);
  benchreport::Print("refilling the list", samples(typeBroad), "bare SQLite query", samples(bareBroad));
  benchreport::Print("refilling the list", samples(typeBroad), "database layer's recordset", samples(rsBroad));
  std::printf("keystroke 'y' of \"kovaly\" (%d rows listed):\n", f.narrowRows);
  benchreport::Print("refilling the list", samples(typeNarrow), "bare SQLite query", samples(bareNarrow));
  return 0;
}
