// The test device: a fresh root, a recording UI host, the program's reporter
// and a database made by the start-up check.
#include "handheld/store/testing/store_testing.h"

#include "handheld/store/schema.h"
#include "handheld/ui/db_reporting.h"

namespace {
ShellDbReporter& ShellReporter() {
  static ShellDbReporter reporter;
  return reporter;
}
}  // namespace

TestDevice::TestDevice(bool withDatabase) : reporter_(ShellReporter()) {
  if (withDatabase) {
    int32_t state = 0;
    OpenAndCheckDatabase(nullptr, state);
    ui_->boxes.clear();
  }
}

TestDevice::~TestDevice() = default;

std::vector<std::string> TestDevice::Rows(const std::string& sql) const { return SqliteRows(DatabaseFile(), sql); }

std::string TestDevice::Value(const std::string& sql) const {
  auto rows = Rows(sql);
  if (rows.empty()) return "";
  return rows[0].substr(0, rows[0].find('|'));
}

bool TestDevice::Exec(const std::string& sql) const { return SqliteExec(DatabaseFile(), sql); }
