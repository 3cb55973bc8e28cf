// Test support for everything that works on QERN's database: a fresh device
// root, a recording UI host, the program's reporter of the database layer
// (its messages reach that host and its log lines the exchange log, as in the
// program), a database made by the start-up check, and SQL of the test's own,
// run straight on the file.
#pragma once

#include <string>
#include <vector>

#include "handheld/db/reporter.h"
#include "handheld/db/testing/db_testing.h"
#include "platform/device/testing/scoped_root.h"
#include "platform/host/host.h"

class TestDevice {
 public:
  // With `withDatabase`, runs the start-up check so the database exists.
  explicit TestDevice(bool withDatabase = true);
  ~TestDevice();

  RecordingUiHost& ui() { return *ui_; }
  const std::string& root() const { return root_.root(); }
  std::string Path(const std::string& relative) const { return root_.Path(relative); }
  std::string DatabaseFile() const { return root_.Path("My Documents/Personal/QERN/QERN.cdb"); }

  // Runs `sql` on the database file with SQLite itself; every row as texts
  // ("NULL" for a NULL, "x'..'" hex for a blob), fields joined by '|'.
  std::vector<std::string> Rows(const std::string& sql) const;
  // The first field of the first row ("" when none).
  std::string Value(const std::string& sql) const;
  // Runs statements on the file with SQLite itself; false on error.
  bool Exec(const std::string& sql) const;

 private:
  ScopedDeviceRoot root_;
  ScopedRecordingUiHost ui_;
  ScopedDbReporter reporter_;
};
