// How fast a workbook is read: an .xlsx of 100,000 rows (classifier values,
// written by libxlsxwriter with shared strings and number cells) read into
// cells, against only unpacking its zip entries; and a workbook of 200,000
// classifier rows read and compiled into its classifiers, against reading
// the same values from CSV files as `qerndesk classifier` does.
#include <xlsxwriter.h>
#include <zip.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "platform/device/testing/temp_folder.h"
#include "tools/qerndesk/definition_reader.h"
#include "tools/qerndesk/survey_workbook.h"
#include "tools/qerndesk/workbook.h"

namespace {

// Times two ways of reading workbooks, each in turns with a cheaper baseline. WriteWorkbook
// produces a small file with two classifiers and a large one with four, and main builds the large
// file's values a second time as CSV text. The small file is read into cells or merely unzipped by
// UnpackAll; the large one is read and compiled, against parsing the CSV. Value supplies the
// labels for both forms, which keeps the two sides of the second comparison equal.
constexpr int ClassifierRows = 50000;

// Each pair gives its own text, for example "Settlement 2-7 of the region", so no label repeats
// and the shared strings of the workbook grow with its rows.
std::string Value(int classifier, int code) {
  return "Settlement " + std::to_string(classifier) + "-" + std::to_string(code) + " of the region";
}

// A workbook with `classifiers` classifiers of ClassifierRows values each.
void WriteWorkbook(const std::string& path, int classifiers) {
  // The library reports rows and columns from 0, so row 0 of every sheet holds the headings.
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* settings = workbook_add_worksheet(book, "settings");
  worksheet_write_string(settings, 0, 0, "form_title", nullptr);
  worksheet_write_string(settings, 1, 0, "Big classifiers", nullptr);
  lxw_worksheet* survey = workbook_add_worksheet(book, "survey");
  const char* heads[] = {"type", "name", "label", "required"};
  for (int c = 0; c < 4; ++c) worksheet_write_string(survey, 0, static_cast<lxw_col_t>(c), heads[c], nullptr);
  lxw_worksheet* values = workbook_add_worksheet(book, "classifiers");
  worksheet_write_string(values, 0, 0, "classifier", nullptr);
  worksheet_write_string(values, 0, 1, "code", nullptr);
  worksheet_write_string(values, 0, 2, "label", nullptr);
  // Runs on across the classifiers instead of starting again: code 1 of classifier 2 lands in row
  // 50,001.
  lxw_row_t row = 1;
  for (int k = 1; k <= classifiers; ++k) {
    std::string name = "Settlements" + std::to_string(k);
    lxw_row_t at = static_cast<lxw_row_t>(k);
    // The type names its classifier, and must spell it exactly as the first column of the
    // classifiers sheet does. Each classifier gets one question, in row k.
    worksheet_write_string(survey, at, 0, ("classifier " + name).c_str(), nullptr);
    worksheet_write_string(survey, at, 1, ("place" + std::to_string(k)).c_str(), nullptr);
    worksheet_write_string(survey, at, 2, "Settlement", nullptr);
    worksheet_write_string(survey, at, 3, "yes", nullptr);
    for (int code = 1; code <= ClassifierRows; ++code, ++row) {
      worksheet_write_string(values, row, 0, name.c_str(), nullptr);
      worksheet_write_number(values, row, 1, code, nullptr);
      worksheet_write_string(values, row, 2, Value(k, code).c_str(), nullptr);
    }
  }
  // The file is put together and written here, and the book with its sheets is freed; none of the
  // pointers may be used afterwards.
  workbook_close(book);
}

// Decompresses every entry in pieces of 64 KB and keeps only the byte count, which leaves out all
// XML parsing. An archive or entry that does not open adds nothing.
size_t UnpackAll(const std::string& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  size_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; archive && i < zip_get_num_entries(archive, 0); ++i) {
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_int64_t n = 0;
    while (f && (n = zip_fread(f, buffer.data(), buffer.size())) > 0) total += static_cast<size_t>(n);
    if (f) zip_fclose(f);
  }
  // Closes the archive without writing anything back.
  if (archive) zip_discard(archive);
  return total;
}

}  // namespace

int main() {
  ScopedTempFolder folder("qern-workbook-bench");
  const std::string small = folder.path() + "/rows100k.xlsx", large = folder.path() + "/rows200k.xlsx";
  WriteWorkbook(small, 2);
  WriteWorkbook(large, 4);
  // One text per classifier, with lines such as "1,Settlement 1-1 of the region". The labels
  // contain no comma, so they need no quotes.
  std::vector<std::string> csv(4);
  for (int k = 1; k <= 4; ++k)
    for (int code = 1; code <= ClassifierRows; ++code)
      csv[static_cast<size_t>(k - 1)] += std::to_string(code) + "," + Value(k, code) + "\n";

  size_t cells = 0, classifiers = 0;
  benchreport::Samples read, unpack, compile, csvRead;
  benchreport::Alternate(
      5,
      [&] {
        return benchreport::Time([&] {
          // Made anew in each round and destroyed inside the timed call, so freeing the cells is
          // part of the figure.
          workbook::Workbook book;
          std::vector<std::string> errors;
          if (!workbook::ReadWorkbook(small, book, errors)) std::fprintf(stderr, "%s\n", errors.front().c_str());
          // Reset in each round, so that the printed count is that of one reading and not the sum
          // of five.
          cells = 0;
          for (const auto& s : book.sheets)
            for (const auto& r : s.rows) cells += r.cells.size();
        });
      },
      [&] { return benchreport::Time([&] { UnpackAll(small); }); }, read, unpack);
  benchreport::Alternate(
      5,
      [&] {
        return benchreport::Time([&] {
          workbook::Workbook book;
          workbook::BuiltForm form;
          std::vector<std::string> errors, warnings;
          // Compiling is tried only after a successful read; either failure prints the first
          // message and the round still counts.
          if (!workbook::ReadWorkbook(large, book, errors) ||
              !workbook::CompileWorkbook(book, workbook::BuildOptions(), form, errors, warnings))
            std::fprintf(stderr, "%s\n", errors.front().c_str());
          classifiers = form.classifiers.size();
        });
      },
      [&] {
        // The texts are already in memory, so this side reads no file, while the workbook side
        // opens its file every time.
        return benchreport::Time([&] {
          for (int k = 0; k < 4; ++k) {
            exchange::ClassifierDefinition definition;
            Diagnostics d;
            ReadClassifierCsv(csv[static_cast<size_t>(k)], 1252, "Settlements", definition, d);
          }
        });
      },
      compile, csvRead);
  std::printf("workbook_read_bench: an .xlsx of 100,000 rows (%zu cells) read into cells\n", cells);
  benchreport::Print("read the workbook", read, "baseline: unpack its zip entries only", unpack);
  std::printf("a workbook of 200,000 classifier rows read and compiled (%zu classifiers)\n", classifiers);
  benchreport::Print("read and compile the workbook", compile, "baseline: the same values from CSV files", csvRead);
  return 0;
}
