// The store's schema, the same on both engines but for the spelling of a
// numbered key, and its migration through the schema_version table.
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/store/store.h"
#include "desktop/store/store_internal.h"
#include "desktop/store/summaries.h"

namespace store {

namespace {

// Version 1. "{ID}" is the engine's numbered key.
const char* const SchemaV1[] = {
    "CREATE TABLE classifiers (id {ID}, name TEXT NOT NULL, content_hash TEXT NOT NULL, code_page INTEGER NOT NULL, "
    "entry_count INTEGER NOT NULL, registered_at TEXT NOT NULL, UNIQUE (name, content_hash))",
    "CREATE TABLE classifier_values (classifier_id BIGINT NOT NULL REFERENCES classifiers (id), "
    "position INTEGER NOT NULL, code INTEGER NOT NULL, value TEXT NOT NULL, PRIMARY KEY (classifier_id, position))",
    "CREATE TABLE templates (id {ID}, name TEXT NOT NULL, content_hash TEXT NOT NULL, version INTEGER NOT NULL, "
    "code_page INTEGER NOT NULL, question_count INTEGER NOT NULL, answer_bytes INTEGER NOT NULL, "
    "answers_table TEXT NOT NULL, registered_at TEXT NOT NULL, UNIQUE (name, content_hash))",
    "CREATE TABLE template_questions (template_id BIGINT NOT NULL REFERENCES templates (id), "
    "number INTEGER NOT NULL, type INTEGER NOT NULL, column_name TEXT NOT NULL, comment_column TEXT, "
    "variable TEXT, text TEXT NOT NULL, comment TEXT NOT NULL, flags TEXT NOT NULL, classifier TEXT, "
    "blank_jump INTEGER NOT NULL, jump INTEGER NOT NULL, PRIMARY KEY (template_id, number))",
    "CREATE TABLE template_alternatives (template_id BIGINT NOT NULL REFERENCES templates (id), "
    "number INTEGER NOT NULL, position INTEGER NOT NULL, code INTEGER NOT NULL, name TEXT NOT NULL, "
    "text_flag INTEGER NOT NULL, nav_item INTEGER NOT NULL, PRIMARY KEY (template_id, number, position))",
    "CREATE TABLE template_intervals (template_id BIGINT NOT NULL REFERENCES templates (id), "
    "number INTEGER NOT NULL, position INTEGER NOT NULL, navigation INTEGER NOT NULL, "
    "rng_from DOUBLE PRECISION, rng_to DOUBLE PRECISION, nav_item INTEGER NOT NULL, "
    "PRIMARY KEY (template_id, number, position))",
    "CREATE TABLE template_rules (template_id BIGINT NOT NULL REFERENCES templates (id), rule INTEGER NOT NULL, "
    "status INTEGER NOT NULL, message TEXT NOT NULL, PRIMARY KEY (template_id, rule))",
    "CREATE TABLE template_conditions (template_id BIGINT NOT NULL REFERENCES templates (id), "
    "rule INTEGER NOT NULL, position INTEGER NOT NULL, item INTEGER NOT NULL, item2 INTEGER NOT NULL, "
    "operator INTEGER NOT NULL, value DOUBLE PRECISION NOT NULL, value_list TEXT NOT NULL, "
    "PRIMARY KEY (template_id, rule, position))",
    "CREATE TABLE loads (id {ID}, file_name TEXT NOT NULL, file_hash TEXT NOT NULL UNIQUE, form TEXT NOT NULL, "
    "palm_user TEXT, array_name TEXT NOT NULL, template_id BIGINT NOT NULL REFERENCES templates (id), "
    "template_name TEXT NOT NULL, questionnaire_count INTEGER NOT NULL, added_count INTEGER NOT NULL, "
    "skipped_count INTEGER NOT NULL, loaded_at TEXT NOT NULL)",
};

// Version 2: the hand-over manifests that came beside array files. A
// hand-over row is one manifest as it arrived (loaded with its file, refused,
// or without its file); copies of one manifest are one arrival, while a file
// collected twice has two (collect stamps its time into the manifest).
// The questionnaires' record hashes have no index: every load would pay for
// it, while the reconciliation, their one reader by hash, hashes them itself.
const char* const SchemaV2[] = {
    "CREATE TABLE handovers (id {ID}, load_id BIGINT REFERENCES loads (id), state TEXT NOT NULL, "
    "message TEXT, manifest_path TEXT NOT NULL, file_path TEXT NOT NULL, file_hash TEXT NOT NULL, "
    "manifest_hash TEXT NOT NULL, device_id TEXT NOT NULL, device_kind TEXT NOT NULL, palm_user TEXT, device_name "
    "TEXT, "
    "sequence BIGINT NOT NULL, file_number BIGINT NOT NULL, file_count BIGINT NOT NULL, written TEXT NOT NULL, "
    "collected_at TEXT, array_file_name TEXT NOT NULL, array_name TEXT NOT NULL, template_name TEXT NOT NULL, "
    "template_hash TEXT NOT NULL, template_id BIGINT REFERENCES templates (id), "
    "questionnaire_count BIGINT NOT NULL, seen_at TEXT NOT NULL, UNIQUE (file_hash, manifest_hash))",
    "CREATE INDEX handovers_device ON handovers (device_id, sequence, file_number)",
    "CREATE INDEX handovers_load ON handovers (load_id)",
    "CREATE TABLE handover_questionnaires (handover_id BIGINT NOT NULL REFERENCES handovers (id), "
    "position BIGINT NOT NULL, record_hash TEXT NOT NULL, kod BIGINT NOT NULL, key_text TEXT NOT NULL, "
    "status TEXT NOT NULL, ignored_rules TEXT, first_stored TEXT, last_stored TEXT, answer_count BIGINT NOT NULL, "
    "interview_start TEXT, interview_end TEXT, active_seconds BIGINT, corrections BIGINT, "
    "PRIMARY KEY (handover_id, position))",
};

// Version 3: versions numbered per template name, the variable names of each
// version over time, the file's name as the exports show it, and a
// questionnaire's identity made of its record's hash and its occurrence among
// the identical records of its file.
const char* const SchemaV3[] = {
    "ALTER TABLE templates ADD COLUMN version_number INTEGER",
    "UPDATE templates SET version_number = (SELECT count(*) FROM templates o WHERE o.name = templates.name "
    "AND o.id <= templates.id)",
    "CREATE UNIQUE INDEX templates_version_number ON templates (name, version_number)",
    "ALTER TABLE templates ADD COLUMN naming INTEGER NOT NULL DEFAULT 1",
    "CREATE TABLE template_namings (template_id BIGINT NOT NULL REFERENCES templates (id), naming INTEGER NOT NULL, "
    "number INTEGER NOT NULL, column_name TEXT NOT NULL, comment_column TEXT, registered_at TEXT NOT NULL, "
    "PRIMARY KEY (template_id, naming, number))",
    "INSERT INTO template_namings (template_id, naming, number, column_name, comment_column, registered_at) "
    "SELECT q.template_id, 1, q.number, q.column_name, q.comment_column, t.registered_at "
    "FROM template_questions q JOIN templates t ON t.id = q.template_id",
    "ALTER TABLE loads ADD COLUMN file TEXT",
};

// An answers table of version 2 gets its occurrence column, and its
// unique key becomes the record's hash with it. Every row there is the first
// of its record: a file's identical records were kept once.
bool IdentityByOccurrence(Engine& e, const std::string& table, std::string& error) {
  const std::string quoted = QuoteIdentifier(table);
  if (e.IsPostgres()) {
    std::vector<std::string> constraints;
    if (!e.Execute("ALTER TABLE " + quoted + " ADD COLUMN occurrence INTEGER NOT NULL DEFAULT 1", error) ||
        !e.Query(
            "SELECT conname FROM pg_constraint WHERE conrelid = CAST(? AS regclass) AND contype = 'u'",
            {Value::Text(quoted)},
            [&](const Row& r) {
              constraints.push_back(r[0].text);
              return true;
            },
            error))
      return false;
    for (const std::string& c : constraints)
      if (!e.Execute("ALTER TABLE " + quoted + " DROP CONSTRAINT " + QuoteIdentifier(c), error)) return false;
    return e.Execute("ALTER TABLE " + quoted + " ADD UNIQUE (record_hash, occurrence)", error);
  }
  // SQLite drops no constraint: the table is made again from its own
  // statement and the rows copied across.
  std::string ddl;
  std::vector<std::string> columns;
  if (!e.Query(
          "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {Value::Text(table)},
          [&](const Row& r) {
            ddl = r[0].text;
            return false;
          },
          error) ||
      !e.Query(
          "SELECT name FROM pragma_table_info(?)", {Value::Text(table)},
          [&](const Row& r) {
            columns.push_back(QuoteIdentifier(r[0].text));
            return true;
          },
          error))
    return false;
  const std::string unique = "record_hash TEXT NOT NULL UNIQUE";
  const size_t at = ddl.find(unique);
  if (at == std::string::npos || ddl.empty() || ddl.back() != ')') {
    error = "the table " + table + " is not as the store made it";
    return false;
  }
  ddl.replace(at, unique.size(), "record_hash TEXT NOT NULL, occurrence INTEGER NOT NULL DEFAULT 1");
  ddl.insert(ddl.size() - 1, ", UNIQUE (record_hash, occurrence)");
  std::string list;
  for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + c;
  const std::string old = QuoteIdentifier(table + "_v2");
  return e.Execute("ALTER TABLE " + quoted + " RENAME TO " + old, error) && e.Execute(ddl, error) &&
         e.Execute("INSERT INTO " + quoted + " (" + list + ") SELECT " + list + " FROM " + old, error) &&
         e.Execute("DROP TABLE " + old, error) &&
         e.Execute("CREATE INDEX " + QuoteIdentifier(table + "_load") + " ON " + quoted + " (load_id, position)",
                   error);
}

bool MigrateToV3(Engine& e, std::string& error) {
  for (const char* sql : SchemaV3)
    if (!e.Execute(sql, error)) return false;
  // The file's name without the folders it was loaded from, which version 2
  // did not keep apart.
  std::vector<std::pair<int64_t, std::string>> files;
  std::vector<std::string> tables;
  if (!e.Query(
          "SELECT id, file_name FROM loads", {},
          [&](const Row& r) {
            files.push_back({r[0].AsInt(), std::filesystem::path(r[1].text).filename().string()});
            return true;
          },
          error) ||
      !e.Query(
          "SELECT answers_table FROM templates ORDER BY id", {},
          [&](const Row& r) {
            tables.push_back(r[0].text);
            return true;
          },
          error))
    return false;
  for (const auto& [id, name] : files)
    if (!e.Query("UPDATE loads SET file = ? WHERE id = ?", {Value::Text(name), Value::Int(id)}, nullptr, error))
      return false;
  for (const std::string& table : tables)
    if (!IdentityByOccurrence(e, table, error)) return false;
  return true;
}

// Version 4: the language of a template's own labels (yes/no, chosen, comment)
// in exports; none: the one its code page suggests.
const char* const SchemaV4[] = {
    "ALTER TABLE templates ADD COLUMN language TEXT",
};

// Version 5: on PostgreSQL, each answers table in parts by the hash of the
// identity and without its numbered key; its rows copied across.
bool PartitionAnswers(Engine& e, std::string& error) {
  if (!e.IsPostgres()) return true;
  std::vector<std::string> tables;
  if (!e.Query(
          "SELECT t.answers_table FROM templates t JOIN pg_class c ON c.relname = t.answers_table "
          "AND c.relkind = 'r' AND c.relnamespace = current_schema()::regnamespace ORDER BY t.id",
          {},
          [&](const Row& r) {
            tables.push_back(r[0].text);
            return true;
          },
          error))
    return false;
  for (const std::string& table : tables) {
    const std::string quoted = QuoteIdentifier(table), old = QuoteIdentifier(table + "_v4");
    std::string list;
    if (!e.Execute("ALTER TABLE " + quoted + " RENAME TO " + old, error) ||
        !e.Execute(
            "ALTER INDEX " + QuoteIdentifier(table + "_load") + " RENAME TO " + QuoteIdentifier(table + "_v4_load"),
            error) ||
        !e.Query(
            "SELECT attname FROM pg_attribute WHERE attrelid = CAST(? AS regclass) AND attnum > 0 AND NOT "
            "attisdropped AND attname <> 'id' ORDER BY attnum",
            {Value::Text(old)},
            [&](const Row& r) {
              list += (list.empty() ? "" : ", ") + QuoteIdentifier(r[0].text);
              return true;
            },
            error))
      return false;
    // The columns as they are (types, defaults, NOT NULL), less the key.
    if (!e.Execute("CREATE TABLE " + quoted + " (LIKE " + old + " INCLUDING DEFAULTS) PARTITION BY HASH (record_hash)",
                   error) ||
        !e.Execute("ALTER TABLE " + quoted + " DROP COLUMN id", error) ||
        !e.Execute("ALTER TABLE " + quoted +
                       " ADD FOREIGN KEY (load_id) REFERENCES loads (id), "
                       "ADD UNIQUE (record_hash, occurrence)",
                   error) ||
        !MakeAnswerParts(e, table, error) ||
        !e.Execute("INSERT INTO " + quoted + " (" + list + ") SELECT " + list + " FROM " + old, error) ||
        !e.Execute("DROP TABLE " + old, error) ||
        !e.Execute("CREATE INDEX " + QuoteIdentifier(table + "_load") + " ON " + quoted + " (load_id, position)",
                   error))
      return false;
  }
  return true;
}

// Version 6: the supervisor's pages: accounts, their sessions, the reviews of
// questionnaires, and the summary tables the load keeps (summaries.cpp).
const char* const SchemaV6[] = {
    "CREATE TABLE IF NOT EXISTS users (name TEXT PRIMARY KEY, role TEXT NOT NULL, password_hash TEXT NOT NULL, "
    "created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS user_devices (user_name TEXT NOT NULL REFERENCES users (name) ON DELETE CASCADE, "
    "device_id TEXT NOT NULL, PRIMARY KEY (user_name, device_id))",
    "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, user_name TEXT NOT NULL REFERENCES users (name) "
    "ON DELETE CASCADE, csrf TEXT NOT NULL, created_at TEXT NOT NULL, expires_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS reviews (id {ID}, template_id BIGINT NOT NULL REFERENCES templates (id), load_id "
    "BIGINT NOT NULL, "
    "position BIGINT NOT NULL, decision TEXT NOT NULL, comment TEXT NOT NULL, user_name TEXT NOT NULL, reviewed_at "
    "TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS reviews_questionnaire ON reviews (template_id, load_id, position, id)",
    "CREATE TABLE IF NOT EXISTS review_state (template_id BIGINT NOT NULL REFERENCES templates (id), load_id BIGINT "
    "NOT NULL, "
    "position BIGINT NOT NULL, "
    "device_id TEXT NOT NULL, questionnaire_key TEXT NOT NULL, decision TEXT NOT NULL, review_id BIGINT NOT NULL, "
    "PRIMARY KEY (template_id, load_id, position))",
    "CREATE INDEX IF NOT EXISTS review_state_device ON review_state (decision, device_id, template_id, load_id, "
    "position)",
    "CREATE TABLE IF NOT EXISTS summary_days (template_id BIGINT NOT NULL REFERENCES templates (id), day TEXT NOT "
    "NULL, "
    "device_id TEXT NOT NULL, palm_user TEXT NOT NULL, array_name TEXT NOT NULL, questionnaires BIGINT NOT NULL, "
    "PRIMARY KEY (template_id, day, device_id, palm_user, array_name))",
    "CREATE TABLE IF NOT EXISTS questionnaire_flags (id {ID}, template_id BIGINT NOT NULL REFERENCES templates (id), "
    "load_id BIGINT NOT NULL REFERENCES loads (id), position BIGINT NOT NULL, device_id TEXT NOT NULL, "
    "kind TEXT NOT NULL, detail TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS questionnaire_flags_kind ON questionnaire_flags (template_id, kind, id)",
    "CREATE INDEX IF NOT EXISTS questionnaire_flags_load ON questionnaire_flags (load_id)",
    "CREATE TABLE IF NOT EXISTS summary_flags (template_id BIGINT NOT NULL REFERENCES templates (id), kind TEXT NOT "
    "NULL, "
    "device_id TEXT NOT NULL, questionnaires BIGINT NOT NULL, PRIMARY KEY (template_id, kind, device_id))",
};

// Version 7: the exports made, and which questionnaires each took (runs of
// records of one load), so that an export of only what is new knows them.
const char* const SchemaV7[] = {
    "CREATE TABLE IF NOT EXISTS exports (id {ID}, template_id BIGINT NOT NULL REFERENCES templates (id), "
    "file_name TEXT NOT NULL, filters TEXT NOT NULL, questionnaire_count BIGINT NOT NULL, exported_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS exports_file ON exports (template_id, file_name)",
    "CREATE TABLE IF NOT EXISTS export_runs (export_id BIGINT NOT NULL REFERENCES exports (id), "
    "load_id BIGINT NOT NULL, from_position BIGINT NOT NULL, to_position BIGINT NOT NULL, "
    "PRIMARY KEY (export_id, load_id, from_position))",
    "CREATE INDEX IF NOT EXISTS export_runs_load ON export_runs (load_id, from_position)",
};

// Version 8: the codes a definition names "don't know" and "refused" (cause
// 'd' or 'r'), which the template file has no place for.
const char* const SchemaV8[] = {
    "CREATE TABLE IF NOT EXISTS template_missing_codes (template_id BIGINT NOT NULL REFERENCES templates (id), "
    "number INTEGER NOT NULL, code INTEGER NOT NULL, cause TEXT NOT NULL, PRIMARY KEY (template_id, number, code))",
};

// Version 9: what the reconciliation reads beside the hand-overs, kept by
// the load (summaries.h); and the summaries made anew for the flags of
// answers the template does not allow.
const char* const SchemaV9[] = {
    "CREATE TABLE IF NOT EXISTS reconcile_missing (handover_id BIGINT NOT NULL REFERENCES handovers (id), "
    "position BIGINT NOT NULL, template_id BIGINT, record_hash TEXT NOT NULL, PRIMARY KEY (handover_id, position))",
    "CREATE INDEX IF NOT EXISTS reconcile_missing_hash ON reconcile_missing (template_id, record_hash)",
    "CREATE TABLE IF NOT EXISTS reconcile_unnamed (template_id BIGINT NOT NULL REFERENCES templates (id), "
    "load_id BIGINT NOT NULL REFERENCES loads (id), position BIGINT NOT NULL, record_hash TEXT NOT NULL, "
    "PRIMARY KEY (template_id, load_id, position))",
    "CREATE INDEX IF NOT EXISTS reconcile_unnamed_hash ON reconcile_unnamed (template_id, record_hash)",
    "CREATE TABLE IF NOT EXISTS summary_unnamed (template_id BIGINT NOT NULL REFERENCES templates (id), "
    "load_id BIGINT NOT NULL REFERENCES loads (id), questionnaires BIGINT NOT NULL, PRIMARY KEY (template_id, "
    "load_id))",
};

std::string WithId(const Engine& engine, std::string sql) {
  for (size_t at; (at = sql.find("{ID}")) != std::string::npos;) sql.replace(at, 4, engine.IdColumn());
  return sql;
}

}  // namespace

bool MakeAnswerParts(Engine& e, const std::string& table, std::string& error) {
  if (!e.IsPostgres()) return true;
  for (int part = 0; part < AnswerParts; ++part)
    if (!e.Execute("CREATE TABLE " + QuoteIdentifier(table + "_part" + std::to_string(part)) + " PARTITION OF " +
                       QuoteIdentifier(table) + " FOR VALUES WITH (MODULUS " + std::to_string(AnswerParts) +
                       ", REMAINDER " + std::to_string(part) + ")",
                   error))
      return false;
  return true;
}

bool SurveyStore::Migrate(std::string& error) {
  Engine& e = *engine_;
  // A store of this version needs no write lock: reports and exports do not
  // wait for a running load.
  int64_t current = 0;
  std::string ignored;
  if (e.Query(
          "SELECT version FROM schema_version", {},
          [&](const Row& r) {
            current = r[0].AsInt();
            return false;
          },
          ignored) &&
      current == SchemaVersion)
    return true;
  if (!e.Begin(error)) return false;
  auto fail = [&](const std::string& what) {
    error = what + ": " + error;
    e.Rollback();
    return false;
  };
  if (!e.LockSchema(error)) return fail("cannot lock the store's schema");
  if (!e.Execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", error))
    return fail("cannot make the schema");
  int64_t version = 0;
  bool found = false;
  if (!e.Query(
          "SELECT version FROM schema_version", {},
          [&](const Row& r) {
            version = r[0].AsInt();
            found = true;
            return false;
          },
          error))
    return fail("cannot read the schema version");
  if (version > SchemaVersion) {
    e.Rollback();
    error = "the store has schema version " + std::to_string(version) + ", newer than this qerndesk knows (" +
            std::to_string(SchemaVersion) + ")";
    return false;
  }
  if (version < 1) {
    for (const char* sql : SchemaV1)
      if (!e.Execute(WithId(e, sql), error)) return fail("cannot make the schema");
  }
  if (version < 2) {
    for (const char* sql : SchemaV2)
      if (!e.Execute(WithId(e, sql), error)) return fail("cannot take the store over to schema version 2");
  }
  if (version < 3 && !MigrateToV3(e, error)) return fail("cannot take the store over to schema version 3");
  if (version < 4) {
    for (const char* sql : SchemaV4)
      if (!e.Execute(sql, error)) return fail("cannot take the store over to schema version 4");
  }
  if (version < 5 && !PartitionAnswers(e, error)) return fail("cannot take the store over to schema version 5");
  if (version < 6) {
    for (const char* sql : SchemaV6)
      if (!e.Execute(WithId(e, sql), error)) return fail("cannot take the store over to schema version 6");
  }
  if (version < 7) {
    for (const char* sql : SchemaV7)
      if (!e.Execute(WithId(e, sql), error)) return fail("cannot take the store over to schema version 7");
  }
  if (version < 8) {
    for (const char* sql : SchemaV8)
      if (!e.Execute(sql, error)) return fail("cannot take the store over to schema version 8");
  }
  if (version < 9) {
    for (const char* sql : SchemaV9)
      if (!e.Execute(sql, error)) return fail("cannot take the store over to schema version 9");
    if (!FillSummaries(e, error) || !FillReconciliation(e, error))
      return fail("cannot take the store over to schema version 9");
  }
  // Later versions add their steps here, each from the version before.
  if (version != SchemaVersion) {
    const std::string sql = found ? "UPDATE schema_version SET version = ?" : "INSERT INTO schema_version VALUES (?)";
    if (!e.Query(sql, {Value::Int(SchemaVersion)}, nullptr, error)) return fail("cannot record the schema version");
  }
  if (!e.Commit(error)) return fail("cannot make the schema");
  return true;
}

}  // namespace store
