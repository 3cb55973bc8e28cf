// The device's identity and the templates' hashes in their tables of ours
// (DEVICE_IDENTITY, TEMPLATE_IDENTITY), the id mirrored in the registry.
#include "handheld/store/identity.h"

#include <cstdio>

#include "handheld/db/db.h"
#include "platform/device/device.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

// Runs a statement through a plain DbRecordset; a failure comes back only as false, for the caller
// to pass on.
bool RunQuietly(DbConnection& connection, const std::u16string& sql) {
  DbRecordset statement(connection);
  return statement.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
}

// Strict on purpose of the one stored form: 31 digits or a capital A already fail, and
// ReadDeviceIdentity then replaces the stored id with a new one.
bool IsDeviceId(const std::u16string& text) {
  if (text.size() != 32) return false;
  for (char16_t c : text)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  return true;
}

// Writes only when the registry has no id or a different one. The database's id wins, and a key
// that cannot be opened is passed over without failing the caller.
void MirrorInRegistry(const std::string& id) {
  RegKey key;
  if (!key.OpenOrCreate(DeviceRegistry(), QERN_KEY)) return;
  std::string known;
  if (!key.QueryString("DeviceId", known) || known != id) key.SetString("DeviceId", id);
  key.Close();
}

}  // namespace

std::string NewDeviceId() { return NewRandomId(); }

bool EnsureIdentityTables(DbConnection& connection) {
  return connection.IsOpen() &&
         RunQuietly(connection,
                    u"create table if not exists DEVICE_IDENTITY (DEVICE_ID VARCHAR(32), NEXT_SEQUENCE INTEGER)") &&
         RunQuietly(connection,
                    u"create table if not exists TEMPLATE_IDENTITY (PASS_KOD SMALLINT, CONTENT_HASH VARCHAR(64))");
}

bool ReadDeviceIdentity(DbConnection& connection, DeviceIdentity& identity) {
  if (!EnsureIdentityTables(connection)) return false;
  // Two passes: the first returns a valid row or stores a new one, the second reads back what was
  // stored. With an empty table, pass 0 inserts an id with sequence 1 and pass 1 returns exactly
  // that row, so the caller never gets an id that isn't in the database.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      // Lives in a block of its own, so the recordset is gone before the transaction below begins.
      DbRecordset rows(connection);
      if (!rows.Open(u"select DEVICE_ID, NEXT_SEQUENCE from DEVICE_IDENTITY order by rowid", DbCursorType::ForwardOnly,
                     DbLockType::ReadOnly, DbSourceKind::Text))
        return false;
      rows.MoveFirst();
      if (!rows.IsEof()) {
        const DbValue id = rows.GetValue(0);
        if (id.kind() == DbValueKind::Text && IsDeviceId(id.text())) {
          identity.id = WideToUtf8(id.text());
          // A stored 0 or negative number is raised to 1, the first hand-over number.
          identity.nextSequence = std::max(1, rows.GetInt(1));
          rows.Close();
          MirrorInRegistry(identity.id);
          return true;
        }
      }
    }
    // None, or not one of ours: a new identity, in one statement pair.
    if (!connection.BeginTransaction()) return false;
    // The delete comes first to keep the table at one row; if the insert then fails, the rollback
    // brings the old row back.
    const bool ok = RunQuietly(connection, u"delete from DEVICE_IDENTITY") &&
                    RunQuietly(connection, FormatW(u"insert into DEVICE_IDENTITY (DEVICE_ID, NEXT_SEQUENCE) values "
                                                   u"('%S', 1)",
                                                   NewDeviceId().c_str()));
    if (!ok || !connection.Commit()) {
      // Asked first, because this point is reached both after a failed statement and after a
      // failed commit.
      if (connection.InTransaction()) connection.Rollback();
      return false;
    }
  }
  return false;
}

bool EnsureDeviceIdentity() {
  DbConnection connection(DatabasePath);
  DeviceIdentity identity;
  return ReadDeviceIdentity(connection, identity);
}

// With no WHERE clause this relies on the table holding a single row. After hand-over 7 the stored
// number is 8.
bool AdvanceHandOverSequence(DbConnection& connection, int32_t used) {
  return RunQuietly(connection, FormatW(u"update DEVICE_IDENTITY set NEXT_SEQUENCE = %d", used + 1));
}

// Delete and insert together leave one row when a template is imported again. No transaction is
// opened here, so the caller's has to keep the pair whole.
bool RecordTemplateHash(DbConnection& connection, int32_t templateKod, const std::string& sha256) {
  return EnsureIdentityTables(connection) &&
         RunQuietly(connection, FormatW(u"delete from TEMPLATE_IDENTITY where PASS_KOD = %d", templateKod)) &&
         RunQuietly(connection, FormatW(u"insert into TEMPLATE_IDENTITY (PASS_KOD, CONTENT_HASH) values (%d, '%S')",
                                        templateKod, sha256.c_str()));
}

bool ReadTemplateHashes(DbConnection& connection, std::map<int32_t, std::string>& hashes) {
  hashes.clear();
  if (!EnsureIdentityTables(connection)) return false;
  DbRecordset rows(connection);
  if (!rows.Open(u"select PASS_KOD, CONTENT_HASH from TEMPLATE_IDENTITY", DbCursorType::ForwardOnly,
                 DbLockType::ReadOnly, DbSourceKind::Text))
    return false;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
    const DbValue v = rows.GetValue(1);
    // A value that isn't a text of 64 characters is left out, as if the template had no hash.
    if (v.kind() == DbValueKind::Text && v.text().size() == 64) hashes[rows.GetInt(0)] = WideToUtf8(v.text());
  }
  // False when reading broke off midway; `hashes` may then hold only part of the rows.
  return !rows.ReadFailed();
}
