// The creation script, the database made under another name and published
// whole, the start-up check, and DbState in the registry.
#include "handheld/store/schema.h"

#include "handheld/base/ids.h"
#include "handheld/db/db.h"
#include "handheld/db/recovery.h"
#include "handheld/db/reporter.h"
#include "handheld/store/identity.h"
#include "platform/device/device.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

int32_t CurrentDbState = DbStateUnset;

namespace {
DatabaseDropHook databaseDropHook = nullptr;
// Where the creation script runs before the file takes the database's name.
constexpr const char16_t* NewDatabasePath = u"\\My Documents\\Personal\\QERN\\.QERN.cdb.tmp";
}  // namespace

void SetDatabaseDropHook(DatabaseDropHook hook) { databaseDropHook = hook; }

const char16_t* const CreationScript[23] = {
    u"CREATE TABLE OPTIONS ( DBVERSION SMALLINT, STATE SMALLINT )",
    u"insert into options ( dbversion, state ) values ( 110, 1 )",
    u"CREATE TABLE PASSPORTS (KOD SMALLINT, NAME VARCHAR(80), TOTAL_LENGTH SMALLINT )",
    u"CREATE TABLE PASSPORT ( PASS_KOD SMALLINT, ITEM_KOD SMALLINT, TAG INTEGER, QUESTION VARCHAR(254), TYPE2 "
    u"SMALLINT, COMMNT VARCHAR(254), FLAGS INTEGER, QUESTION2 VARCHAR(254),  BLANK_JUMP INTEGER, JUMP INTEGER )",
    u"CREATE INDEX PASS_TAG on PASSPORT(TAG)",
    u"CREATE TABLE ALTS (KOD SMALLINT, ITEM_KOD INTEGER, NAME VARCHAR(120), PASS_KOD SMALLINT, NAV_KOD INTEGER, "
    u"TEXT_FLAG SMALLINT)",
    u"CREATE INDEX ALT_KOD on ALTS( KOD )",
    u"CREATE TABLE RANGE (PASS_KOD SMALLINT, ITEM_KOD INTEGER, NORDER SMALLINT, RNG_FROM FLOAT, RNG_TO FLOAT, "
    u"NAV_KOD INTEGER)",
    u"CREATE INDEX RNG_PASS on RANGE( ITEM_KOD)",
    u"CREATE TABLE ARRAYS (PASS_KOD SMALLINT, KOD SMALLINT, NAME VARCHAR(80))",
    u"CREATE INDEX ANK_UNI on ARRAYS (KOD)",
    u"CREATE TABLE ANKETA (KOD INTEGER, ARRAY_KOD SMALLINT, PASS_KOD SMALLINT, ANS LONG VARBINARY, STATUS "
    u"SMALLINT, FKEY INTEGER, indate datetime, lastdate datetime )",
    u"CREATE INDEX ANKETA_UNI on ANKETA(FKEY)",
    u"CREATE INDEX ANKN_UNI on ANKETA(KOD)",
    u"CREATE TABLE ANKETA_TEXT (ANK_KOD INTEGER, ITEM_KOD INTEGER, TEXT2 VARCHAR(254))",
    u"CREATE INDEX ANK_TXT_KOD on ANKETA_TEXT(ANK_KOD)",
    u"CREATE TABLE CODETBLS (KOD SMALLINT, NAME VARCHAR(64))",
    u"CREATE TABLE CODETBL_VALUE (CODETBL_KOD SMALLINT, CODE INTEGER, CODESTR VARCHAR(20), VALUE2 VARCHAR(80))",
    u"CREATE TABLE LOGRULES (PASS_KOD SMALLINT, RULE_KOD SMALLINT, ITEM_KOD SMALLINT, OPER SMALLINT, VALUE2 "
    u"FLOAT, ITEM_KOD2 SMALLINT, COND_KOD INTEGER)",
    u"CREATE TABLE LOGRULESVAL (PASS_KOD INTEGER, RULE_KOD SMALLINT, COND_KOD INTEGER, VALUE2 SMALLINT)",
    u"CREATE TABLE LOGRULE_MSG (PASS_KOD SMALLINT, RULE_KOD INTEGER, MSG VARCHAR(250), STATUS SMALLINT)",
    u"delete from options",
    u"insert into options ( dbversion, state ) values ( 110, 0 )",
};

bool MakeDirectoryPath(const char16_t* path) {
  std::u16string_view p(path ? path : u"");
  size_t i = 0;
  if (i < p.size() && p[i] == u'\\') ++i;
  while (true) {
    size_t end = p.find(u'\\', i);
    std::u16string_view upTo = p.substr(0, end == std::u16string_view::npos ? p.size() : end);
    if (upTo.size() <= i) return true;  // nothing left
    uint32_t attributes = GetFileAttributes(upTo);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectory(upTo)) return false;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return false;
    }
    if (end == std::u16string_view::npos || end + 1 >= p.size()) return true;
    i = end + 1;
  }
}

bool CreateDatabase(WindowHandle owner) {
  auto connection = std::make_unique<DbConnection>(nullptr);
  CurrentDbReporter().SetWaitCursor(true);
  if (!MakeDirectoryPath(SyncFolder)) {
    CurrentDbReporter().SetWaitCursor(false);
    CurrentDbReporter().ShowMessage(owner, IDS_CANNOT_CREATE_DIRECTORIES, IDS_ERROR, MB_OK);
    return false;
  }
  // An existing file is never deleted: DROP DATABASE keeps it as a dated backup.
  if (FileExists(DatabasePath)) {
    if (databaseDropHook) databaseDropHook();
    ExecuteSql(*connection, FormatW(u"DROP DATABASE '%s'", DatabasePath));
  }
  // The script runs on a file of another name, which takes the database's name
  // only when it is complete: a creation cut off (a kill, a full disk) leaves
  // nothing under that name, and its remains go now.
  RemoveDatabaseFile(NewDatabasePath);
  if (!ExecuteSql(*connection, FormatW(u"CREATE DATABASE '%s'", NewDatabasePath))) {
    connection.reset();
    CurrentDbReporter().SetWaitCursor(false);
    return false;
  }
  connection = std::make_unique<DbConnection>(NewDatabasePath);
  if (!connection->IsOpen()) {
    connection.reset();
    CurrentDbReporter().SetWaitCursor(false);
    return false;
  }
  for (const char16_t* statement : CreationScript) {
    if (!ExecuteSql(*connection, statement)) {
      connection.reset();
      CurrentDbReporter().SetWaitCursor(false);
      return false;
    }
  }
  connection.reset();
  bool published = PublishDatabaseFile(NewDatabasePath, DatabasePath);
  if (!published) DebugPrintf("The new database could not take its name\n");
  CurrentDbReporter().SetWaitCursor(false);
  return published;
}

namespace {

// Set once a start has checked and opened the database: only then may the
// end vouch for it.
bool databaseOpened = false;

// A start cut off while it moved the database aside may have moved the file
// and not its write-ahead log: the log follows it.
void FinishSettingAside() {
  std::u16string backup;
  bool damaged = false;
  if (!ReadPendingSalvage(backup, damaged) || !FileExists(backup) || FileExists(DatabasePath)) return;
  for (const char16_t* side : {u"-wal", u"-shm", u"-journal"}) {
    const std::u16string from = std::u16string(DatabasePath) + side, to = backup + side;
    if (FileExists(from) && !FileExists(to)) MoveFile(from, to);
  }
}

void PutBackSetAside(const std::u16string& backup, WindowHandle owner) {
  if (FileExists(DatabasePath) || !MoveDatabaseFiles(backup, DatabasePath)) return;
  ClearPendingSalvage();
  CurrentDbReporter().Log(FormatA("No new database can be made: %S is %S again", backup.c_str(), DatabasePath));
  CurrentDbReporter().ShowMessage(owner, IDS_DB_NO_ROOM_TO_SET_ASIDE, IDS_ERROR, MB_OK);
}

}  // namespace

bool OpenAndCheckDatabase(WindowHandle owner, int32_t& state) {
  state = DbStateUnset;
  int32_t creation = 1;
  int32_t version = 0;
  // A damaged file, or one without OPTIONS (a creation cut off, a file not of
  // ours), would stop every start: it goes aside, recorded so that whatever
  // it still holds is handed over, and a new database is made.
  // Every page is read only when the last session did not end cleanly: a
  // clean end leaves the file as whole as the store keeps it.
  const bool wholeCheck = !TakeCleanEndMark();
  CurrentDbReporter().SetWaitCursor(wholeCheck);
  FinishSettingAside();
  DbFileCheck check = CheckDatabaseFile(DatabasePath, wholeCheck);
  CurrentDbReporter().SetWaitCursor(false);
  // The file set aside by this start: put back when no new one can be made.
  std::u16string setAside;
  if (check.condition == DbFileCondition::Damaged || check.condition == DbFileCondition::WithoutOptions) {
    const bool damaged = check.condition == DbFileCondition::Damaged;
    DbReporter& reporter = CurrentDbReporter();
    if (damaged) reporter.Log(FormatA("Database %S is damaged: %S", DatabasePath, check.problem.c_str()));
    if (!damaged) reporter.Log(FormatA("Database %S has no OPTIONS table", DatabasePath));
    // The note comes first: a start cut off after the move finds it.
    const std::u16string backup = FreeBackupName(DatabasePath);
    if (!WritePendingSalvage(backup, damaged)) {
      reporter.Log(FormatA("Cannot note that %S is to be read: the database stays as it is", backup.c_str()));
      reporter.ShowMessage(owner, IDS_DB_NO_ROOM_TO_SET_ASIDE, IDS_ERROR, MB_OK);
      return false;
    }
    if (!KeepDatabaseAsBackup(DatabasePath, backup)) {
      ClearPendingSalvage();
      return false;
    }
    setAside = backup;
  } else {
    DbConnection connection(DatabasePath);
    if (connection.IsOpen()) {
      ReportingRecordset recordset(connection);
      if (!recordset.Open(u"select state, dbversion from options", DbCursorType::ForwardOnly, DbLockType::ReadOnly,
                          DbSourceKind::Text) ||
          !recordset.MoveFirst())
        return false;
      if (!recordset.IsEof()) {
        creation = recordset.GetInt(0);
        version = recordset.GetInt(1);
      }
    }
  }
  int32_t registryState = ReadDbState();
  bool recreate = false;
  if (creation == 0) {
    if (version < CurrentDbVersion) {
      if (CurrentDbReporter().ShowMessage(owner, IDS_DATABASE_OBSOLETE, IDS_ERROR, MB_YESNO) != IDYES) return false;
      recreate = true;
    }
  } else if (creation == 1) {
    recreate = true;
  }
  if (recreate && !CreateDatabase(owner)) {
    // Rather the damaged file under its name than an empty one, or none.
    if (!setAside.empty()) PutBackSetAside(setAside, owner);
    return false;
  }
  CreateQueryIndexes();
  // A database made before it kept one gets its identity now.
  if (!EnsureDeviceIdentity()) CurrentDbReporter().Log("Cannot make the device identity");
  if (registryState == DbStateUnset) {
    WriteDbState(DbStateReady);
    registryState = DbStateReady;
  }
  state = registryState;
  databaseOpened = true;
  return true;
}

void EndDatabaseSession() {
  if (databaseOpened) LeaveCleanEndMark();
}

int32_t ReadDbState() {
  RegKey key;
  bool existed = false;
  if (!key.OpenOrCreate(DeviceRegistry(), QERN_KEY, &existed)) return DbStateUnset;
  int32_t result = DbStateUnset;
  uint32_t value = 0;
  if (existed && key.QueryDword("DBState", value)) {
    int32_t v = static_cast<int32_t>(value);
    result = (v < 0 || v > 4) ? DbStateUnset : v;
  }
  key.Close();
  return result;
}

void WriteDbState(int32_t state) {
  RegKey key;
  if (!key.OpenOrCreate(DeviceRegistry(), QERN_KEY)) return;
  key.SetDword("DBState", static_cast<uint32_t>(state));
  key.Close();
  CurrentDbState = state;
}
