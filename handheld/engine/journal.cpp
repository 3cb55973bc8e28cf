#include "handheld/engine/journal.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "handheld/base/base.h"
#include "handheld/engine/rules.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/arrays.h"
#include "platform/text/text.h"

namespace {

constexpr const char16_t* CreateJournalTable =
    u"CREATE TABLE IF NOT EXISTS ENTRY_JOURNAL (NAME VARCHAR(40), WRITTEN datetime, BODY LONG VARBINARY)";
constexpr const char16_t* LiveName = u"current";
constexpr const char16_t* CreateTimesTable =
    u"CREATE TABLE IF NOT EXISTS INTERVIEW_TIMES (NAME VARCHAR(40), ANK_KOD INTEGER, ARRAY_KOD SMALLINT, IS_NEW "
    u"SMALLINT, STARTED datetime, ENDED datetime, ACTIVE_SECONDS FLOAT, CORRECTIONS INTEGER, DIGESTS LONG VARBINARY)";

JournalStepHook journalStepHook = nullptr;

bool RunQuietly(DbConnection& connection, const std::u16string& sql);
bool HasTimesTable(DbConnection& connection);

void Step(const char* name) {
  if (journalStepHook) journalStepHook(name);
}

// ---- the body's fields

class Writer {
 public:
  void Byte(uint8_t v) { out.push_back(v); }
  void Number(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Long(int32_t v) { Number(static_cast<uint32_t>(v), 4); }
  void Double(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    Number(bits, 8);
  }
  void Raw(const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }
  void Text(const std::u16string& t) {
    const size_t n = std::min<size_t>(t.size(), 0xFFFF);
    Number(n, 2);
    for (size_t i = 0; i < n; ++i) Number(t[i], 2);
  }
  void Date(const DbValue& v) {
    const bool isDate = v.kind() == DbValueKind::Date;
    Byte(isDate ? 1 : 0);
    Double(isDate ? v.real() : 0);
  }
  std::vector<uint8_t> out;
};

// Every read checks the length left first; a short body fails once and stays failed.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return p_ == end_; }
  uint64_t Number(int bytes) {
    if (!Need(static_cast<size_t>(bytes))) return 0;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += bytes;
    return v;
  }
  uint8_t Byte() { return static_cast<uint8_t>(Number(1)); }
  int32_t Long() { return static_cast<int32_t>(static_cast<uint32_t>(Number(4))); }
  double Double() {
    uint64_t bits = Number(8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  bool Raw(uint8_t* out, size_t n) {
    if (!Need(n)) return false;
    std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }
  std::u16string Text() {
    const size_t n = static_cast<size_t>(Number(2));
    std::u16string t;
    if (!Need(2 * n)) return t;
    t.resize(n);
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<char16_t>(Number(2));
    return t;
  }
  DbValue Date() {
    const uint8_t isDate = Byte();
    const double d = Double();
    return isDate == 1 ? DbValue::Date(d) : DbValue();
  }

 private:
  bool Need(size_t n) {
    if (!ok_ || static_cast<size_t>(end_ - p_) < n) ok_ = false;
    return ok_;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

uint32_t Crc32(const uint8_t* p, size_t n) {  // JournalChecksum
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    made = true;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// FNV-1a, 64 bits.
class Digest {
 public:
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
      h_ ^= b[i];
      h_ *= 0x100000001B3ull;
    }
  }
  void Long(int64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    Bytes(b, sizeof b);
  }
  void Double(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    Long(static_cast<int64_t>(bits));
  }
  void Text(const std::u16string& t) {
    Long(static_cast<int64_t>(t.size()));
    for (char16_t c : t) Long(c);
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xCBF29CE484222325ull;
};

void LogAside(const InterviewJournal* journal, const char* why, const std::u16string& name) {
  const bool wasOpen = IsExchangeLogOpen();
  if (journal)
    LogPrintf("Interrupted questionnaire No. %d of array %d ('%S') cannot be continued (%s): kept as '%S'",
              journal->kod, journal->arrayKod, journal->arrayName.c_str(), why, name.c_str());
  else
    LogPrintf("Interrupted questionnaire cannot be read (%s): kept as '%S'", why, name.c_str());
  if (!wasOpen) CloseExchangeLog();
  DebugPrintf("journal set aside: %s\n", why);
}

// Renames the live journal to a dated name that no other row has.
void SetAside(DbConnection& connection, const InterviewJournal* journal, const char* why) {
  const SystemTime t = GetLocalTime();
  const std::u16string stamp =
      FormatW(u"aside %04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::u16string name = stamp;
  for (int n = 1; n < 1000; ++n) {
    DbRecordset taken(connection);
    if (!taken.Open(FormatW(u"select name from entry_journal where name = '%s'", name.c_str()),
                    DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) ||
        !taken.MoveFirst() || taken.IsEof())
      break;
    name = FormatW(u"%s-%d", stamp.c_str(), n);
  }
  ExecuteSql(connection, FormatW(u"update entry_journal set name = '%s' where name = '%s'", name.c_str(), LiveName));
  if (HasTimesTable(connection))
    RunQuietly(connection, FormatW(u"delete from interview_times where name = '%s'", LiveName));
  LogAside(journal, why, name);
}

// A statement of the journal's writer: a failure is told by the writer's
// caller once, not in a message box per answer.
bool RunQuietly(DbConnection& connection, const std::u16string& sql) {
  DbRecordset statement(connection);
  return statement.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
}

bool EnsureTable(DbConnection& connection) {
  return connection.IsOpen() && RunQuietly(connection, CreateJournalTable) && RunQuietly(connection, CreateTimesTable);
}

double (*interviewClock)() = nullptr;

double MonotonicSeconds() {
  if (interviewClock) return interviewClock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One digest per answer, 0 for an empty one: what was given, to tell a correction.
std::vector<uint8_t> AnswerDigests(const std::vector<Answer>& answers) {
  std::vector<uint8_t> out;
  out.reserve(answers.size() * 8);
  for (const Answer& a : answers) {
    uint64_t h = 0;
    if (!a.empty) {
      Digest d;
      d.Bytes(a.value, sizeof a.value);
      uint8_t bytes[AlternativeSet::Bytes];
      a.choices.ToBytes(bytes);
      d.Bytes(bytes, sizeof bytes);
      if (a.text) d.Text(*a.text);
      h = d.value() | 1;  // never 0
    }
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(h >> (8 * i)));
  }
  return out;
}

uint64_t DigestAt(const std::vector<uint8_t>& digests, size_t i) {
  uint64_t h = 0;
  if (digests.size() >= 8 * (i + 1))
    for (int k = 0; k < 8; ++k) h |= static_cast<uint64_t>(digests[8 * i + static_cast<size_t>(k)]) << (8 * k);
  return h;
}

bool HasTimesTable(DbConnection& connection) {
  DbRecordset rows(connection);
  return rows.Open(u"select name from sqlite_master where type = 'table' and lower(name) = 'interview_times'",
                   DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) &&
         rows.MoveFirst() && !rows.IsEof();
}

bool HasTable(DbConnection& connection) {
  DbRecordset rows(connection);
  return rows.Open(u"select name from sqlite_master where type = 'table' and lower(name) = 'entry_journal'",
                   DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) &&
         rows.MoveFirst() && !rows.IsEof();
}

bool StoredQuestionnaireExists(int32_t kod, int32_t arrayKod) {
  DbConnection connection(DatabasePath);
  DbRecordset rows(connection);
  return rows.Open(FormatW(u"select kod from anketa where kod = %d and array_kod = %d", kod, arrayKod),
                   DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) &&
         rows.MoveFirst() && !rows.IsEof();
}

}  // namespace

uint32_t JournalChecksum(const uint8_t* bytes, size_t count) { return Crc32(bytes, count); }

bool EnsureJournalTable(DbConnection& connection) { return EnsureTable(connection); }

int32_t InterviewJournal::AnswerCount() const {
  return static_cast<int32_t>(std::count_if(answers.begin(), answers.end(), [](const Answer& a) { return !a.empty; }));
}

uint64_t TemplateFingerprint(const Template& tmpl) {
  Digest d;
  d.Long(tmpl.questionCount());
  d.Long(tmpl.keyQuestion);
  for (const Question& q : tmpl.questions) {
    d.Long(q.type);
    d.Long(q.itemCode);
    d.Long(q.flags);
    d.Text(q.text);
    d.Text(q.comment);
    d.Long(q.blankJump);
    d.Long(q.jump);
    d.Long(static_cast<int64_t>(q.alternatives.size()));
    for (const Alternative& a : q.alternatives) {
      d.Long(a.kod);
      d.Text(a.name);
      d.Long(a.textFlag);
      d.Long(a.navTarget);
    }
    for (const auto* ranges : {&q.validRanges, &q.navigationRanges}) {
      d.Long(static_cast<int64_t>(ranges->size()));
      for (const AnswerRange& r : *ranges) {
        d.Double(r.from);
        d.Double(r.to);
        d.Long(r.navTarget);
      }
    }
  }
  return d.value();
}

InterviewJournal MakeJournal(const Questionnaire& q, int32_t current, const std::vector<int32_t>& history) {
  InterviewJournal j;
  j.arrayKod = q.arrayKod;
  j.arrayName = q.arrayName;
  if (q.tmpl) {
    j.templateKod = q.tmpl->kod;
    j.templateName = q.tmpl->name;
    j.fingerprint = TemplateFingerprint(*q.tmpl);
  }
  j.isNew = q.isNew;
  j.kod = q.kod;
  j.key = q.key;
  j.status = q.status;
  j.position = q.position;
  j.inDate = q.inDate;
  j.lastDate = q.lastDate;
  j.written = LocalNowAsOleDate();
  j.current = current;
  j.history = history;
  if (j.history.size() > static_cast<size_t>(JournalHistoryCapacity))
    j.history.erase(j.history.begin(), j.history.end() - JournalHistoryCapacity);
  j.answers = q.answers;
  return j;
}

std::vector<uint8_t> EncodeJournal(const InterviewJournal& j) {
  Writer w;
  w.Raw(reinterpret_cast<const uint8_t*>(JournalMagic), sizeof JournalMagic);
  w.Number(JournalVersion, 2);
  w.Number(0, 4);  // the length, filled in below
  w.Long(j.arrayKod);
  w.Text(j.arrayName);
  w.Long(j.templateKod);
  w.Text(j.templateName);
  w.Number(j.fingerprint, 8);
  w.Byte(j.isNew ? 1 : 0);
  w.Long(j.kod);
  w.Long(j.key);
  w.Long(j.status);
  w.Long(j.position);
  w.Date(j.inDate);
  w.Date(j.lastDate);
  w.Double(j.written);
  w.Long(j.current);
  w.Long(static_cast<int32_t>(j.history.size()));
  for (int32_t h : j.history) w.Long(h);
  w.Long(static_cast<int32_t>(j.answers.size()));
  for (const Answer& a : j.answers) {
    w.Byte(a.empty ? 1 : 0);
    w.Raw(a.value, sizeof a.value);
    const bool choices = a.choices.DiffersFrom(0);
    w.Byte(choices ? 1 : 0);
    if (choices) {
      uint8_t bytes[AlternativeSet::Bytes];
      a.choices.ToBytes(bytes);
      w.Raw(bytes, sizeof bytes);
    }
    w.Byte(a.text ? 1 : 0);
    if (a.text) w.Text(*a.text);
  }
  const uint32_t length = static_cast<uint32_t>(w.out.size() - JournalHeaderSize);
  for (int i = 0; i < 4; ++i) w.out[6 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
  w.Number(Crc32(w.out.data(), w.out.size()), 4);
  return w.out;
}

bool DecodeJournal(const std::vector<uint8_t>& bytes, InterviewJournal& j, std::string& why) {
  if (bytes.size() < JournalHeaderSize + JournalChecksumSize) {
    why = "too short";
    return false;
  }
  if (std::memcmp(bytes.data(), JournalMagic, sizeof JournalMagic) != 0) {
    why = "not a journal";
    return false;
  }
  Reader header(bytes.data() + 4, 6);
  const uint16_t version = static_cast<uint16_t>(header.Number(2));
  const uint32_t length = static_cast<uint32_t>(header.Number(4));
  if (version != JournalVersion) {
    why = "version " + std::to_string(version);
    return false;
  }
  if (length != bytes.size() - JournalHeaderSize - JournalChecksumSize) {
    why = "length does not match";
    return false;
  }
  Reader crc(bytes.data() + JournalHeaderSize + length, JournalChecksumSize);
  if (static_cast<uint32_t>(crc.Number(4)) != Crc32(bytes.data(), JournalHeaderSize + length)) {
    why = "checksum does not match";
    return false;
  }
  Reader r(bytes.data() + JournalHeaderSize, length);
  InterviewJournal out;
  out.arrayKod = r.Long();
  out.arrayName = r.Text();
  out.templateKod = r.Long();
  out.templateName = r.Text();
  out.fingerprint = r.Number(8);
  out.isNew = r.Byte() != 0;
  out.kod = r.Long();
  out.key = r.Long();
  out.status = r.Long();
  out.position = r.Long();
  out.inDate = r.Date();
  out.lastDate = r.Date();
  out.written = r.Double();
  out.current = r.Long();
  const int32_t historyCount = r.Long();
  if (historyCount < 0 || historyCount > JournalHistoryCapacity) {
    why = "history out of range";
    return false;
  }
  for (int32_t i = 0; i < historyCount && r.ok(); ++i) out.history.push_back(r.Long());
  const int32_t answerCount = r.Long();
  if (!r.ok() || answerCount < 0 || static_cast<size_t>(answerCount) > length) {
    why = "answer count out of range";
    return false;
  }
  out.answers.resize(static_cast<size_t>(answerCount));
  for (Answer& a : out.answers) {
    a.empty = r.Byte() ? 1 : 0;
    r.Raw(a.value, sizeof a.value);
    if (r.Byte()) {
      uint8_t set[AlternativeSet::Bytes] = {};
      r.Raw(set, sizeof set);
      a.choices = AlternativeSet::FromBytes(set);
    }
    if (r.Byte()) a.text = r.Text();
    if (!r.ok()) break;
  }
  if (!r.ok() || !r.AtEnd()) {
    why = "fields do not fit";
    return false;
  }
  const int32_t questions = answerCount;
  if (out.current < 0 || out.current >= std::max(questions, 1) ||
      std::any_of(out.history.begin(), out.history.end(), [&](int32_t h) { return h < 0 || h >= questions; })) {
    why = "question out of range";
    return false;
  }
  j = std::move(out);
  return true;
}

bool RestoreJournal(const InterviewJournal& j, Questionnaire& q) {
  if (!q.tmpl || static_cast<int32_t>(j.answers.size()) != q.tmpl->questionCount()) return false;
  if (j.isNew) {
    q.StartNew();
    // Nothing was stored since the journal was begun, unless an array was
    // filled meanwhile: then the next free number is taken.
    if (j.kod > q.kod) q.kod = q.maxKod = j.kod;
    q.status = j.status;
  } else {
    bool loaded = j.position >= 1 && q.LoadByPosition(j.position - 1) && q.kod == j.kod;
    for (int32_t n = 0; !loaded && n < q.count; ++n) loaded = q.LoadByPosition(n) && q.kod == j.kod;
    if (!loaded) return false;
  }
  q.answers = j.answers;
  q.key = j.key;
  if (q.maxKey < q.key) q.maxKey = q.key;
  q.modified = true;
  q.journaled = true;
  return true;
}

namespace {

// The save of questionnaire `kod`: its live timings become its saved ones; an
// edit adds to what its interview took before.
bool KeepTimesAsSaved(DbConnection& connection, int32_t kod) {
  DbRecordset live(connection);
  if (!live.Open(FormatW(u"select IS_NEW, STARTED, ENDED, ACTIVE_SECONDS, CORRECTIONS from interview_times where "
                         u"name = '%s'",
                         LiveName),
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return false;
  live.MoveFirst();
  if (live.IsEof()) return true;
  const bool isNew = live.GetInt(0) != 0;
  const double active = live.GetDouble(3);
  const int32_t corrections = live.GetInt(4);
  live.Close();
  bool merged = false;
  if (isNew) {
    // A KOD used before by a questionnaire deleted since: its timings are not this one's.
    if (!RunQuietly(connection, FormatW(u"delete from interview_times where name = 'saved' and ank_kod = %d", kod)))
      return false;
  } else {
    DbRecordset saved(connection);
    if (!saved.Open(FormatW(u"select ank_kod from interview_times where name = 'saved' and ank_kod = %d", kod),
                    DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
      return false;
    saved.MoveFirst();
    merged = !saved.IsEof();
  }
  if (!merged)
    return RunQuietly(connection, FormatW(u"update interview_times set name = 'saved', ank_kod = %d where name = '%s'",
                                          kod, LiveName));
  DbRecordset table(connection);
  if (!table.Open(u"interview_times", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table) ||
      !table.Find(FormatW(u"name = '%s'", LiveName)) || table.IsEof())
    return false;
  const DbValue ended = table.GetValue(5);
  if (!table.Find(FormatW(u"name = 'saved' and ank_kod = %d", kod)) || table.IsEof()) return false;
  const double before = table.GetDouble(6);
  const int32_t correctedBefore = table.GetInt(7);
  return table.SetField(u"ENDED", ended) && table.SetField(u"ACTIVE_SECONDS", DbValue::Float64(before + active)) &&
         table.SetField(u"CORRECTIONS", DbValue::Int32(correctedBefore + corrections)) &&
         RunQuietly(connection, FormatW(u"delete from interview_times where name = '%s'", LiveName));
}

}  // namespace

// ---------------------------------------------------------------------------
// The store

JournalWriter::JournalWriter() : own_(std::make_unique<DbConnection>(DatabasePath)), connection_(own_.get()) { Open(); }

JournalWriter::JournalWriter(DbConnection& shared) : connection_(&shared) { Open(); }

void JournalWriter::Open() {
  EnsureTable(*connection_);
  lastActive_ = MonotonicSeconds();
  opened_ = LocalNowAsOleDate();
  // A write is one commit and one sync; the log is folded back into the
  // database by the next save or when the dialog's connection closes, not
  // in the middle of an answer. A shared connection keeps its own setting:
  // its saves fold the log back.
  if (!connection_->IsOpen()) return;
  if (own_) {
    DbRecordset pragma(*connection_);
    pragma.Open(u"PRAGMA wal_autocheckpoint=0", DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
  }
  // The first commit into a fresh log also syncs the log's header: that is
  // paid here, when the dialog opens, rather than at the first answer.
  if (connection_->BeginTransaction()) {
    const bool ok = RunQuietly(*connection_, u"insert into entry_journal ( NAME ) values ( 'opened' )") &&
                    RunQuietly(*connection_, u"delete from entry_journal where name = 'opened'");
    if (!ok || !connection_->Commit()) connection_->Rollback();
  }
}

bool JournalWriter::Write(const InterviewJournal& journal) {
  if (!connection_->IsOpen()) return Failed();
  const std::vector<uint8_t> body = EncodeJournal(journal);
  Step("begin");
  if (!connection_->BeginTransaction()) return Failed();
  bool ok = RunQuietly(*connection_, FormatW(u"delete from entry_journal where name = '%s'", LiveName));
  if (ok) Step("delete");
  {
    DbRecordset table(*connection_);
    ok = ok && table.Open(u"entry_journal", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table) &&
         table.AddNew();
    if (ok) Step("addnew");
    ok = ok && table.SetField(u"NAME", DbValue::Text(LiveName)) &&
         table.SetField(u"WRITTEN", DbValue::Date(journal.written)) && table.SetField(u"BODY", DbValue::Bytes(body));
    if (ok) Step("field:BODY");
  }
  ok = ok && WriteTimes(journal);
  if (ok) Step("commit");
  if (!ok || !connection_->Commit()) {
    Failed();
    if (connection_->InTransaction()) connection_->Rollback();
    return false;
  }
  Step("written");
  return true;
}

// The live interview's timings, in the journal write's transaction.
bool JournalWriter::WriteTimes(const InterviewJournal& journal) {
  const double now = MonotonicSeconds();
  const double gap = std::clamp(now - lastActive_, 0.0, InterviewGapCapSeconds);
  const std::vector<uint8_t> digests = AnswerDigests(journal.answers);
  std::vector<uint8_t> before;
  bool found = false;
  double active = 0;
  int32_t corrections = 0;
  {
    DbRecordset rows(*connection_);
    if (!rows.Open(FormatW(u"select ACTIVE_SECONDS, CORRECTIONS, DIGESTS from interview_times where name = '%s' and "
                           u"ank_kod = %d and array_kod = %d and is_new = %d",
                           LiveName, journal.kod, journal.arrayKod, journal.isNew ? 1 : 0),
                   DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
      return false;
    rows.MoveFirst();
    if (!rows.IsEof()) {
      found = true;
      active = rows.GetDouble(0);
      corrections = rows.GetInt(1);
      const DbValue d = rows.GetValue(2);
      if (d.kind() == DbValueKind::ByteArray) before = d.bytes();
    }
  }
  if (found) {
    for (size_t i = 0; i < journal.answers.size(); ++i) {
      const uint64_t was = DigestAt(before, i);
      if (was != 0 && was != DigestAt(digests, i)) ++corrections;
    }
  } else if (!journal.isNew) {
    corrections = 1;  // the stored answers it changed are not known here
  }
  active += gap;
  lastActive_ = now;
  // A live row of another interview (one left without its journal) goes.
  if (!found && !RunQuietly(*connection_, FormatW(u"delete from interview_times where name = '%s'", LiveName)))
    return false;
  DbRecordset table(*connection_);
  if (!table.Open(u"interview_times", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table)) return false;
  if (found) {
    if (!table.Find(FormatW(u"name = '%s'", LiveName)) || table.IsEof()) return false;
  } else if (!table.AddNew() || !table.SetField(u"NAME", DbValue::Text(LiveName)) ||
             !table.SetField(u"ANK_KOD", DbValue::Int32(journal.kod)) ||
             !table.SetField(u"ARRAY_KOD", DbValue::Int16(static_cast<int16_t>(journal.arrayKod))) ||
             !table.SetField(u"IS_NEW", DbValue::Int16(journal.isNew ? 1 : 0)) ||
             !table.SetField(u"STARTED", DbValue::Date(opened_))) {
    return false;
  }
  return table.SetField(u"ENDED", DbValue::Date(journal.written)) &&
         table.SetField(u"ACTIVE_SECONDS", DbValue::Float64(active)) &&
         table.SetField(u"CORRECTIONS", DbValue::Int32(corrections)) &&
         table.SetField(u"DIGESTS", DbValue::Bytes(digests));
}

bool JournalWriter::Failed() {
  error_.clear();
  for (const std::u16string& e : connection_->Errors()) error_ += (error_.empty() ? u"" : u"; ") + e;
  if (error_.empty()) error_ = connection_->IsOpen() ? u"unknown error" : u"the database cannot be opened";
  DebugPrintf("journal write failed: %s\n", WideToUtf8(error_).c_str());
  return false;
}

bool JournalWriter::End() {
  return connection_->IsOpen() &&
         ExecuteSql(*connection_, FormatW(u"delete from entry_journal where name = '%s'", LiveName)) &&
         ExecuteSql(*connection_, FormatW(u"delete from interview_times where name = '%s'", LiveName));
}

bool JournalExists() {
  DbConnection connection(DatabasePath);
  if (!connection.IsOpen() || !HasTable(connection)) return false;
  DbRecordset rows(connection);
  return rows.Open(FormatW(u"select name from entry_journal where name = '%s'", LiveName), DbCursorType::ForwardOnly,
                   DbLockType::ReadOnly, DbSourceKind::Text) &&
         rows.MoveFirst() && !rows.IsEof();
}

JournalState ReadJournal(InterviewJournal& journal) {
  DbConnection connection(DatabasePath);
  if (!connection.IsOpen() || !HasTable(connection)) return JournalState::None;
  std::vector<uint8_t> body;
  {
    ReportingRecordset rows(connection);
    if (!rows.Open(FormatW(u"select body from entry_journal where name = '%s' order by rowid desc", LiveName),
                   DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
      return JournalState::None;
    rows.MoveFirst();
    if (rows.IsEof()) return JournalState::None;
    DbValue value = rows.GetValue(0);
    if (value.kind() != DbValueKind::ByteArray) {
      SetAside(connection, nullptr, "no journal body");
      return JournalState::SetAside;
    }
    body = value.bytes();
  }
  InterviewJournal j;
  std::string why;
  if (!DecodeJournal(body, j, why)) {
    why = "damaged: " + why;
    SetAside(connection, nullptr, why.c_str());
    return JournalState::SetAside;
  }
  Template tmpl;
  const char* unusable = nullptr;
  if (!tmpl.Load(j.templateKod, false))
    unusable = "its template is not on the handheld";
  else if (TemplateFingerprint(tmpl) != j.fingerprint || static_cast<int32_t>(j.answers.size()) != tmpl.questionCount())
    unusable = "written for another template";
  else if (GetArrayTemplate(j.arrayKod) != j.templateKod)
    unusable = "its array is not on the handheld";
  else if (!j.isNew && !StoredQuestionnaireExists(j.kod, j.arrayKod))
    unusable = "the edited questionnaire is not on the handheld";
  if (unusable) {
    SetAside(connection, &j, unusable);
    return JournalState::SetAside;
  }
  journal = std::move(j);
  return JournalState::Found;
}

bool DiscardJournal() {
  DbConnection connection(DatabasePath);
  if (!connection.IsOpen()) return false;
  if (HasTimesTable(connection) &&
      !ExecuteSql(connection, FormatW(u"delete from interview_times where name = '%s'", LiveName)))
    return false;
  if (!HasTable(connection)) return true;
  return ExecuteSql(connection, FormatW(u"delete from entry_journal where name = '%s'", LiveName));
}

bool EndJournalIn(DbConnection& connection, int32_t kod) {
  if (HasTimesTable(connection) && !KeepTimesAsSaved(connection, kod)) return false;
  return !HasTable(connection) ||
         ExecuteSql(connection, FormatW(u"delete from entry_journal where name = '%s'", LiveName));
}

bool ReadInterviewTimes(DbConnection& connection, std::vector<InterviewTimes>& times) {
  times.clear();
  if (!HasTimesTable(connection)) return true;
  DbRecordset rows(connection);
  if (!rows.Open(u"select ANK_KOD, STARTED, ENDED, ACTIVE_SECONDS, CORRECTIONS from interview_times where name = "
                 u"'saved' order by ank_kod",
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return false;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
    InterviewTimes t;
    t.kod = rows.GetInt(0);
    const DbValue started = rows.GetValue(1), ended = rows.GetValue(2);
    if (started.kind() != DbValueKind::Date || ended.kind() != DbValueKind::Date) continue;
    t.started = started.real();
    t.ended = ended.real();
    t.activeSeconds = rows.GetDouble(3);
    t.corrections = rows.GetInt(4);
    times.push_back(t);
  }
  return !rows.ReadFailed();
}

bool ClearSavedInterviewTimes(DbConnection& connection) {
  return !HasTimesTable(connection) || RunQuietly(connection, u"delete from interview_times where name = 'saved'");
}

bool SaveJournalIntoArray(int32_t* savedKod) {
  if (savedKod) *savedKod = 0;
  InterviewJournal j;
  const JournalState state = ReadJournal(j);
  if (state != JournalState::Found) return state == JournalState::SetAside || !JournalExists();
  // The rules set the status; nobody is asked.
  Template tmpl;
  if (!tmpl.Load(j.templateKod, true)) return false;
  Questionnaire q;
  if (!q.OpenArray(tmpl, j.arrayKod) || !RestoreJournal(j, q)) return false;
  CheckRules(q);
  if (!q.Save()) return false;
  if (savedKod) *savedKod = q.kod;
  const bool wasOpen = IsExchangeLogOpen();
  LogPrintf("Interrupted questionnaire No. %d saved into array '%S' (%s)", q.kod, q.arrayName.c_str(),
            q.status == StatusWithErrors ? "with errors" : "correct");
  if (!wasOpen) CloseExchangeLog();
  return true;
}

void SetJournalStepHook(JournalStepHook hook) { journalStepHook = hook; }

void SetInterviewClockForTesting(double (*clock)()) { interviewClock = clock; }
