#include "handheld/db/testing/db_testing.h"

#include <sqlite3.h>

#include <cstdio>

#include "handheld/db/schema.h"

TestDevice::TestDevice(bool withDatabase) {
  if (withDatabase) {
    int32_t state = 0;
    OpenAndCheckDatabase(nullptr, state);
    ui_->boxes.clear();
  }
}

TestDevice::~TestDevice() = default;

std::vector<std::string> TestDevice::Rows(const std::string& sql) const {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) row += "|";
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_NULL:
            row += "NULL";
            break;
          case SQLITE_BLOB: {
            const unsigned char* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, c));
            row += "x'";
            for (int i = 0; i < sqlite3_column_bytes(st, c); ++i) {
              char hex[3];
              std::snprintf(hex, sizeof hex, "%02x", b[i]);
              row += hex;
            }
            row += "'";
            break;
          }
          default:
            row += reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        }
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::string TestDevice::Value(const std::string& sql) const {
  auto rows = Rows(sql);
  if (rows.empty()) return "";
  return rows[0].substr(0, rows[0].find('|'));
}

bool TestDevice::Exec(const std::string& sql) const {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(DatabaseFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}
