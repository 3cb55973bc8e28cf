// A spreadsheet read as sheets of text cells: an .xlsx or .ods file (its zip
// entries and their XML), or a folder of CSV files (one sheet each, named by
// the file). Numbers come as the shortest text that gives them back, booleans
// as "true" and "false"; a date, a time or an error value is refused with the
// cell, since a questionnaire has no use for a serial number that looks like
// a date in the spreadsheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace workbook {

enum class CellKind : uint8_t { Text, Number, Boolean };

struct Cell {
  uint32_t column = 0;  // 0 up: A is 0
  CellKind kind = CellKind::Text;
  std::string text;  // UTF-8; never empty
};

struct Row {
  uint32_t number = 0;      // 1 up, as the spreadsheet shows it
  std::vector<Cell> cells;  // ascending column, empty cells left out
  // The cell in `column`, or nullptr.
  const Cell* At(uint32_t column) const;
};

struct Sheet {
  std::string name;
  std::vector<Row> rows;  // ascending number, empty rows left out
};

struct Workbook {
  std::string path;
  std::string folder;  // where files the workbook names are looked for
  std::vector<Sheet> sheets;
  // The sheet of that name in any letter case, or nullptr.
  const Sheet* Find(const std::string& name) const;
};

// "A", "B" ... "Z", "AA" ...
std::string ColumnName(uint32_t column);
// "survey!F12"
std::string CellName(const std::string& sheet, uint32_t row, uint32_t column);

// Reads `path`: a folder of *.csv files, else an .xlsx or .ods file (by its
// content, not its name). False with every problem in `errors` (each naming
// the file, and the cell where there is one).
bool ReadWorkbook(const std::string& path, Workbook& out, std::vector<std::string>& errors);

}  // namespace workbook
