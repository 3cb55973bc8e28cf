// The interview journal's byte form and its life: written at each accepted
// answer, read back after a crash, set aside when it cannot be used.
#include "handheld/engine/journal.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "handheld/base/base.h"
#include "handheld/engine/rules.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/arrays.h"
#include "handheld/store/journal_rows.h"
#include "handheld/store/questionnaire_store.h"
#include "platform/text/text.h"

namespace {

JournalStepHook journalStepHook = nullptr;

// Does nothing while no hook is set. Write also hands this function to ReplaceLiveJournal as its
// callback, so the steps reported in there reach the same hook as "begin" and "commit".
void Step(const char* name) {
  if (journalStepHook) journalStepHook(name);
}

// ---- the body's fields

class Writer {
 public:
  void Byte(uint8_t v) { out.push_back(v); }
  // Takes the low byte first by shifting, so the body comes out the same whatever the machine's
  // byte order: Number(0x0102, 2) appends 02 01. `bytes` may be at most 8, the width of the value
  // shifted.
  void Number(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Goes through uint32_t so that a negative number keeps its 32-bit pattern: -1 becomes FF FF FF
  // FF, which Reader::Long turns back into -1.
  void Long(int32_t v) { Number(static_cast<uint32_t>(v), 4); }
  void Double(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    Number(bits, 8);
  }
  void Raw(const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }
  // The count has two bytes, so a text is cut at 65535 units. The count written is that of the cut
  // text; otherwise the reader would take the following fields for text.
  void Text(const std::u16string& t) {
    const size_t n = std::min<size_t>(t.size(), 0xFFFF);
    Number(n, 2);
    for (size_t i = 0; i < n; ++i) Number(t[i], 2);
  }
  // Takes nine bytes in either case: without a date the flag is 0 and a zero number follows, so
  // the fields after it stay where the reader looks for them.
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
  // Gives 0 once a read has failed and does not move on. DecodeJournal can therefore read a run of
  // fields and ask ok() afterwards instead of after each one.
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
    // Asked before the resize, so a count without its units behind it allocates nothing. It also
    // catches a count that could not be read: n is then 0, but Need still answers false.
    if (!Need(2 * n)) return t;
    t.resize(n);
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<char16_t>(Number(2));
    return t;
  }
  DbValue Date() {
    // Flag and number are both read before the flag is judged, so the position moves on by nine
    // bytes for an empty date too.
    const uint8_t isDate = Byte();
    const double d = Double();
    return isDate == 1 ? DbValue::Date(d) : DbValue();
  }

 private:
  bool Need(size_t n) {
    // Compares with the bytes left rather than advancing the pointer by n first, which could take
    // it past the buffer. ok_ is never set back to true.
    if (!ok_ || static_cast<size_t>(end_ - p_) < n) ok_ = false;
    return ok_;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

// table[i] holds what eight single-bit steps make of the byte i, so the loop over the input needs
// one lookup per byte. The register starts with all bits set and is inverted at the end; for no
// bytes at all the two cancel out and the result is 0.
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
  // The length goes in first so that neighbouring texts cannot run together: "ab", "c" and "a",
  // "bc" hold the same characters but give different input.
  void Text(const std::u16string& t) {
    Long(static_cast<int64_t>(t.size()));
    for (char16_t c : t) Long(c);
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xCBF29CE484222325ull;
};

void LogAside(const InterviewJournal* journal, const char* why, const std::u16string& name) {
  // Asked before anything is logged, so that the log is closed again only if it was not open
  // beforehand; a caller in the middle of its own logging keeps it open.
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
  // The rename runs first, as an argument of the call, and the log gets the name it returns rather
  // than the stamp asked for.
  LogAside(journal, why, SetLiveJournalAside(connection, stamp));
}

double (*interviewClock)() = nullptr;

// A steady clock, so setting the handheld's time neither adds to nor takes from the active time.
// Its zero point means nothing; only differences between two readings do.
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
      // Value, choices and text all count, so a change in one of them shows as a correction. A
      // missing text adds nothing, while an empty one still adds its length of 0, so the two
      // differ.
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

// Gives 0, the digest of an empty answer, when the list is too short: answer 2 needs 24 bytes. An
// answer with nothing recorded before is thus not taken for a corrected one.
uint64_t DigestAt(const std::vector<uint8_t>& digests, size_t i) {
  uint64_t h = 0;
  if (digests.size() >= 8 * (i + 1))
    for (int k = 0; k < 8; ++k) h |= static_cast<uint64_t>(digests[8 * i + static_cast<size_t>(k)]) << (8 * k);
  return h;
}

}  // namespace

uint32_t JournalChecksum(const uint8_t* bytes, size_t count) { return Crc32(bytes, count); }

int32_t InterviewJournal::AnswerCount() const {
  return static_cast<int32_t>(std::count_if(answers.begin(), answers.end(), [](const Answer& a) { return !a.empty; }));
}

// The result is stored in each journal and compared by ReadJournal. Changing what is digested
// here, its order or its width makes journals already written look like those of another template,
// and they are set aside.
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
    // Each list is preceded by its size, so a range moved from the valid ones to the navigation
    // ones changes the fingerprint even though the numbers follow one another unchanged.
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
  // This one time is also the time given for the journal's row and the end of the interview in its
  // timings, see JournalWriter::Write and WriteTimes.
  j.written = LocalNowAsOleDate();
  j.current = current;
  j.history = history;
  // Drops the oldest steps: of 1003, the first 3 go. DecodeJournal refuses a history above the
  // capacity, so an uncut one would make the whole journal unusable.
  if (j.history.size() > static_cast<size_t>(JournalHistoryCapacity))
    j.history.erase(j.history.begin(), j.history.end() - JournalHistoryCapacity);
  j.answers = q.answers;
  return j;
}

// The fields carry no tags, so their order and widths must match DecodeJournal line by line. Only
// JournalVersion tells one layout from another.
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
    // Without choices only the flag byte is written, and the decoder leaves the answer's set as it
    // was constructed.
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
  // Taken before the checksum is appended, so it counts the fields alone. With 200 bytes of
  // fields, out holds 210 and the length is 200; it goes to offset 6, behind the magic and the
  // version. The checksum covers the header as well and so must come after this: 210 bytes are
  // summed and the body ends at 214.
  const uint32_t length = static_cast<uint32_t>(w.out.size() - JournalHeaderSize);
  for (int i = 0; i < 4; ++i) w.out[6 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
  w.Number(Crc32(w.out.data(), w.out.size()), 4);
  return w.out;
}

// Decodes into a local journal and moves it to `j` at the very end, so a refused body leaves `j`
// untouched.
bool DecodeJournal(const std::vector<uint8_t>& bytes, InterviewJournal& j, std::string& why) {
  // Also guards what follows: the header can be read, and the subtraction in the length check
  // cannot wrap below zero.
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
  // Judged before length and checksum, because a body of another version need not place those the
  // same way.
  if (version != JournalVersion) {
    why = "version " + std::to_string(version);
    return false;
  }
  // Must match exactly, so both missing and surplus bytes are refused. From here on the checksum
  // is known to lie within the buffer.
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
  // A failed read gives 0 and passes this test; the ok() check after the answer count catches it.
  if (historyCount < 0 || historyCount > JournalHistoryCapacity) {
    why = "history out of range";
    return false;
  }
  for (int32_t i = 0; i < historyCount && r.ok(); ++i) out.history.push_back(r.Long());
  const int32_t answerCount = r.Long();
  // Every answer takes more than one byte, so a count above the length cannot be true. Refusing it
  // here keeps the resize below within the size of the body.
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
  // A matching checksum does not prove that the fields add up. Running short and having bytes left
  // over are both refused.
  if (!r.ok() || !r.AtEnd()) {
    why = "fields do not fit";
    return false;
  }
  const int32_t questions = answerCount;
  // With 5 answers the current question may be 0 to 4. With none, 0 is still accepted as current,
  // but any history entry is refused.
  if (out.current < 0 || out.current >= std::max(questions, 1) ||
      std::any_of(out.history.begin(), out.history.end(), [&](int32_t h) { return h < 0 || h >= questions; })) {
    why = "question out of range";
    return false;
  }
  j = std::move(out);
  return true;
}

bool RestoreJournal(const InterviewJournal& j, Questionnaire& q) {
  // Answers are matched to questions by index alone, so the counts must agree.
  if (!q.tmpl || static_cast<int32_t>(j.answers.size()) != q.tmpl->questionCount()) return false;
  if (j.isNew) {
    // Comes before the journal's fields are put in, as the number it leaves is compared with the
    // journal's: with 10 here and 12 in the journal, 12 is used; with 14 here, 14 stays.
    q.StartNew();
    // Nothing was stored since the journal was begun, unless an array was
    // filled meanwhile: then the next free number is taken.
    if (j.kod > q.kod) q.kod = q.maxKod = j.kod;
    q.status = j.status;
  } else {
    // The journal's position counts from 1, LoadByPosition from 0. The position is only a first
    // guess, believed if the KOD there matches; otherwise the next line searches the whole array.
    // On false, `q` may hold some other questionnaire that the search loaded, so the caller must
    // not go on with it.
    bool loaded = j.position >= 1 && q.LoadByPosition(j.position - 1) && q.kod == j.kod;
    for (int32_t n = 0; !loaded && n < q.count; ++n) loaded = q.LoadByPosition(n) && q.kod == j.kod;
    if (!loaded) return false;
  }
  q.answers = j.answers;
  q.key = j.key;
  // Keeps maxKey from lying below a key that is in use.
  if (q.maxKey < q.key) q.maxKey = q.key;
  q.modified = true;
  q.journaled = true;
  return true;
}

// ---------------------------------------------------------------------------
// The store

JournalWriter::JournalWriter() : own_(std::make_unique<DbConnection>(DatabasePath)), connection_(own_.get()) { Open(); }

// own_ stays null here, which is how Open knows that the connection belongs to someone else.
JournalWriter::JournalWriter(DbConnection& shared) : connection_(&shared) { Open(); }

void JournalWriter::Open() {
  EnsureJournalTables(*connection_);
  // Two clocks on purpose: the monotonic one measures the gaps between answers, the calendar one
  // gives the start time that is stored.
  lastActive_ = MonotonicSeconds();
  opened_ = LocalNowAsOleDate();
  // A write is one commit and one sync; the log is folded back into the
  // database by the next save or when the dialog's connection closes, not
  // in the middle of an answer. A shared connection keeps its own setting:
  // its saves fold the log back. The first commit into a fresh log is paid
  // here, when the dialog opens, rather than at the first answer.
  PrepareJournalWrites(*connection_, own_ != nullptr);
}

bool JournalWriter::Write(const InterviewJournal& journal) {
  if (!connection_->IsOpen()) return Failed();
  // Encoded before the transaction begins, so the transaction spans only the database work.
  const std::vector<uint8_t> body = EncodeJournal(journal);
  Step("begin");
  if (!connection_->BeginTransaction()) return Failed();
  // Journal and timings share the transaction: if either fails, neither is kept and the previous
  // journal remains the live one.
  bool ok = ReplaceLiveJournal(*connection_, journal.written, body, Step);
  ok = ok && WriteTimes(journal);
  if (ok) Step("commit");
  if (!ok || !connection_->Commit()) {
    // Collects the errors before the rollback, which could add to or replace them. The rollback is
    // tried only while a transaction is still open, as a failed commit may have ended it.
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
  // A pause of 420 seconds counts as 300, and a clock that went backwards counts as 0.
  const double gap = std::clamp(now - lastActive_, 0.0, InterviewGapCapSeconds);
  const std::vector<uint8_t> digests = AnswerDigests(journal.answers);
  LiveTimes times;
  times.kod = journal.kod;
  times.arrayKod = journal.arrayKod;
  times.isNew = journal.isNew;
  bool found = false;
  if (!ReadLiveTimes(*connection_, times, found)) return false;
  if (found) {
    for (size_t i = 0; i < journal.answers.size(); ++i) {
      const uint64_t was = DigestAt(times.digests, i);
      // An answer given for the first time had 0 before and does not count; one that was cleared
      // has 0 now and does. A single write can add several corrections, for example when a jump
      // emptied later answers.
      if (was != 0 && was != DigestAt(digests, i)) ++times.corrections;
    }
  } else {
    times.corrections = journal.isNew ? 0 : 1;  // an edit: the stored answers it changed are not known here
  }
  times.activeSeconds += gap;
  lastActive_ = now;
  times.started = opened_;
  times.ended = journal.written;
  times.digests = digests;
  return WriteLiveTimes(*connection_, times, found);
}

// Returns false so that callers can fail with `return Failed()`. Errors "a" and "b" become "a; b";
// if the store reports none, a text is made up so that LastError is never empty after a failure.
bool JournalWriter::Failed() {
  error_.clear();
  for (const std::u16string& e : connection_->Errors()) error_ += (error_.empty() ? u"" : u"; ") + e;
  if (error_.empty()) error_ = connection_->IsOpen() ? u"unknown error" : u"the database cannot be opened";
  DebugPrintf("journal write failed: %s\n", WideToUtf8(error_).c_str());
  return false;
}

bool JournalWriter::End() { return EndLiveJournal(*connection_); }

bool JournalExists() {
  DbConnection connection(DatabasePath);
  return LiveJournalExists(connection);
}

JournalState ReadJournal(InterviewJournal& journal) {
  DbConnection connection(DatabasePath);
  std::vector<uint8_t> body;
  switch (ReadLiveJournal(connection, body)) {
    case LiveJournalRead::None: return JournalState::None;
    case LiveJournalRead::NotBytes: SetAside(connection, nullptr, "no journal body"); return JournalState::SetAside;
    case LiveJournalRead::Read: break;
  }
  InterviewJournal j;
  std::string why;
  if (!DecodeJournal(body, j, why)) {
    why = "damaged: " + why;
    // Passes no journal, since the fields of a body that did not decode cannot be named in the
    // log.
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
  else if (!j.isNew && !QuestionnaireStored(j.kod, j.arrayKod))
    unusable = "the edited questionnaire is not on the handheld";
  // The tests above run in order and stop at the first that applies, as later ones build on
  // earlier ones: the fingerprint needs the loaded template. `journal` is filled only when none
  // applied.
  if (unusable) {
    SetAside(connection, &j, unusable);
    return JournalState::SetAside;
  }
  journal = std::move(j);
  return JournalState::Found;
}

bool DiscardJournal() {
  DbConnection connection(DatabasePath);
  return DeleteLiveJournal(connection);
}

bool SaveJournalIntoArray(int32_t* savedKod) {
  if (savedKod) *savedKod = 0;
  InterviewJournal j;
  const JournalState state = ReadJournal(j);
  // A journal set aside is no longer live, so that counts as done. None is asked about once more,
  // so that true is returned only if no live row is there.
  if (state != JournalState::Found) return state == JournalState::SetAside || !JournalExists();
  // The rules set the status; nobody is asked.
  Template tmpl;
  // From here to the save, a false return deletes nothing: the journal stays live and can be tried
  // again.
  if (!tmpl.Load(j.templateKod, true)) return false;
  Questionnaire q;
  if (!q.OpenArray(tmpl, j.arrayKod) || !RestoreJournal(j, q)) return false;
  // Must come before Save, as it sets the status that is stored and then logged.
  CheckRules(q);
  if (!q.Save()) return false;
  // Taken from `q` and not from the journal, because RestoreJournal may have given a new
  // questionnaire another number.
  if (savedKod) *savedKod = q.kod;
  const bool wasOpen = IsExchangeLogOpen();
  LogPrintf("Interrupted questionnaire No. %d saved into array '%S' (%s)", q.kod, q.arrayName.c_str(),
            q.status == StatusWithErrors ? "with errors" : "correct");
  if (!wasOpen) CloseExchangeLog();
  return true;
}

void SetJournalStepHook(JournalStepHook hook) { journalStepHook = hook; }

// To be set before a JournalWriter is made, as Open takes its first reading there; a gap between
// readings of two different clocks would mean nothing.
void SetInterviewClockForTesting(double (*clock)()) { interviewClock = clock; }
