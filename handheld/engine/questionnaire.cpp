// The questionnaire in memory: its answers and their blob, loading and saving
// through the store, the array's counters and the position cache.
#include "handheld/engine/questionnaire.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "handheld/store/journal_rows.h"
#include "handheld/store/questionnaire_store.h"
#include "platform/text/text.h"

namespace {

SaveStepHook saveStepHook = nullptr;

void Step(const char* name) {
  if (saveStepHook) saveStepHook(name);
}

void StoreLittleEndian(uint8_t* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t LoadLittleEndian(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return v;
}

bool AllBytes(const uint8_t* p, size_t n, uint8_t b) {
  return std::all_of(p, p + n, [b](uint8_t x) { return x == b; });
}

// Says why a statement outside the recordsets failed (SetField and the
// transaction calls report nothing themselves).
void ReportFailure(DbConnection& connection) {
  ReportingRecordset reporter(connection);
  reporter.OnError(1);
}

}  // namespace

// ---------------------------------------------------------------------------
// AlternativeSet

AlternativeSet AlternativeSet::FromValue(uint32_t value) {
  AlternativeSet s;
  s.words[0] = value;
  return s;
}

AlternativeSet AlternativeSet::CodeBit(int32_t code) {
  if (code < 1 || code > Bits) return AlternativeSet();
  return FromValue(1).ShiftedLeft(code - 1);
}

AlternativeSet AlternativeSet::operator|(const AlternativeSet& other) const {
  AlternativeSet s;
  for (int i = 0; i < Words; ++i) s.words[i] = words[i] | other.words[i];
  return s;
}

AlternativeSet AlternativeSet::operator&(const AlternativeSet& other) const {
  AlternativeSet s;
  for (int i = 0; i < Words; ++i) s.words[i] = words[i] & other.words[i];
  return s;
}

AlternativeSet AlternativeSet::ShiftedLeft(int32_t n) const {
  if (n <= 0) return *this;
  AlternativeSet s;
  if (n >= Bits) return s;
  int wordShift = n / 32, bitShift = n % 32;
  for (int i = Words - 1; i >= wordShift; --i) {
    uint32_t w = words[i - wordShift] << bitShift;
    if (bitShift && i - wordShift - 1 >= 0) w |= words[i - wordShift - 1] >> (32 - bitShift);
    s.words[i] = w;
  }
  return s;
}

bool AlternativeSet::DiffersFrom(uint32_t value) const { return !(*this == FromValue(value)); }

bool AlternativeSet::operator==(const AlternativeSet& other) const {
  return std::equal(std::begin(words), std::end(words), std::begin(other.words));
}

void AlternativeSet::ToBytes(uint8_t* out) const {
  for (int i = 0; i < Words; ++i) StoreLittleEndian(out + 4 * i, words[i], 4);
}

AlternativeSet AlternativeSet::FromBytes(const uint8_t* bytes) {
  AlternativeSet s;
  for (int i = 0; i < Words; ++i) {
    const uint8_t* b = bytes + 4 * i;
    s.words[i] = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
                 static_cast<uint32_t>(b[3]) << 24;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Answer

int32_t Answer::IntValue() const { return static_cast<int32_t>(static_cast<uint32_t>(LoadLittleEndian(value, 4))); }

void Answer::SetIntValue(int32_t v) { StoreLittleEndian(value, static_cast<uint32_t>(v), 4); }

double Answer::RealValue() const {
  uint64_t bits = LoadLittleEndian(value, 8);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void Answer::SetRealValue(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  StoreLittleEndian(value, bits, 8);
}

// ---------------------------------------------------------------------------
// Binding and counters

bool Questionnaire::OpenArray(const Template& t, int32_t array) {
  Forget();
  tmpl = &t;
  arrayKod = array;
  maxKod = LargestQuestionnaireKod();
  if (!ReadArrayName(arrayKod, arrayName)) return false;
  if (arrayName.size() > 80) arrayName.resize(80);
  RefreshCounters();
  answers.clear();
  return true;
}

void Questionnaire::HoldConnection(DbConnection* held) {
  held_ = held && held->IsOpen() ? held : nullptr;
  Forget();
}

void Questionnaire::Forget() {
  std::vector<int32_t> kods = std::move(known_.kods);  // keeps its room for the next reading
  kods.clear();
  known_ = KnownArray();
  known_.kods = std::move(kods);
}

int64_t Questionnaire::CheckKnown() {
  const int64_t version = held_ ? held_->DataVersion() : -1;
  if (version < 0 || version != known_.version || known_.array != arrayKod) {
    Forget();
    known_.array = arrayKod;
    known_.version = version;
  }
  return version;
}

void Questionnaire::RefreshCounters() {
  const int64_t version = CheckKnown();
  if (!known_.counters || known_.keysStale) {
    // Single values found through the array's FKEY index instead of every
    // FKEY of the array in order: the largest and the smallest key each from
    // one end of the index, the count from the index alone. The smallest key
    // counts a questionnaire without one as 0, as the first key in ascending
    // order would. After an edit saved through the held connection the count
    // stands and only the keys are read again.
    std::optional<DbConnection> own;
    if (!held_) own.emplace(DatabasePath);
    DbConnection& connection = held_ ? *held_ : *own;
    ReportingRecordset row(connection);
    int32_t rows = known_.count, keyed = 0, largest = 0, smallest = 0;
    bool unkeyed = known_.unkeyed;
    if (!known_.counters && known_.kodState == KnownArray::Kods::Read) {
      // The KODs were read at this version: they are the count, and whether
      // a questionnaire lacks a key is one step into the FKEY index.
      rows = static_cast<int32_t>(known_.kods.size());
      if (!FindUnkeyedQuestionnaire(row, arrayKod, unkeyed)) return;
    } else if (!known_.counters) {
      DbRecordset silent(connection);
      if (ReadArrayCount(silent, arrayKod, rows)) {
        silent.Close();
        if (!FindUnkeyedQuestionnaire(row, arrayKod, unkeyed)) return;
      } else {
        if (!CountArrayQuestionnaires(row, arrayKod, rows, keyed)) return;
        unkeyed = keyed < rows;
      }
    }
    if (!ArrayKeyRange(row, arrayKod, largest, smallest)) return;
    known_.count = rows;
    known_.unkeyed = unkeyed;
    known_.maxKey = largest;
    known_.minKey = unkeyed ? 0 : smallest;
    known_.counters = version >= 0;
    known_.keysStale = false;
  }
  count = known_.count;
  minKey = known_.minKey;
  maxKey = known_.maxKey;
}

const std::vector<int32_t>* Questionnaire::PositionKods() {
  if (CheckKnown() < 0) return nullptr;
  if (known_.kodState == KnownArray::Kods::Unread) {
    known_.kodState = KnownArray::Kods::Unusable;
    std::vector<int32_t>& kods = known_.kods;
    kods.clear();
    if (known_.counters) kods.reserve(static_cast<size_t>(std::max(known_.count, 0)));
    // Quiet: when this fails the position query runs and reports.
    DbRecordset rows(*held_);
    if (!OpenArrayKods(rows, arrayKod)) return nullptr;
    for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
      const int32_t k = rows.GetInt(0);
      // Equal KODs have no order between them but the one the query happens
      // to give: such an array is left to the query. So is a KOD that is not
      // a number (read as 0).
      if ((!kods.empty() && k <= kods.back()) || (k == 0 && !rows.GetValue(0).IsInteger())) {
        kods.clear();
        return nullptr;
      }
      kods.push_back(k);
    }
    if (rows.ReadFailed()) {
      kods.clear();
      return nullptr;
    }
    known_.kodState = KnownArray::Kods::Read;
  }
  return known_.kodState == KnownArray::Kods::Read ? &known_.kods : nullptr;
}

void Questionnaire::FollowSave(bool wasNew, int32_t replaced) {
  if (known_.version < 0 || known_.array != arrayKod) return;
  if (known_.kodState == KnownArray::Kods::Read) {
    std::vector<int32_t>& kods = known_.kods;
    const auto at = std::lower_bound(kods.begin(), kods.end(), kod);
    if (at == kods.end() || *at != kod) {
      kods.insert(at, kod);
    } else if (wasNew) {
      // A new questionnaire under a KOD the array already has (put there by
      // another program): two rows of one KOD.
      kods.clear();
      known_.kodState = KnownArray::Kods::Unusable;
    }
  }
  if (!known_.counters) return;
  if (replaced < 0) {
    known_.counters = false;
    return;
  }
  const int32_t before = known_.count;
  known_.count = before + 1 - replaced;
  if (replaced > 0) {
    // The key of the row replaced is not known: the keys are read again (the
    // whole counters when a questionnaire without a key may have gone).
    if (known_.unkeyed) known_.counters = false;
    known_.keysStale = true;
    return;
  }
  if (known_.keysStale) return;
  // One questionnaire more: its key widens the range. Only the low 16 bits are stored.
  const int32_t stored = static_cast<int16_t>(key);
  if (before == 0) {
    known_.minKey = known_.maxKey = stored;
  } else {
    known_.maxKey = std::max(known_.maxKey, stored);
    if (!known_.unkeyed) known_.minKey = std::min(known_.minKey, stored);
  }
}

bool Questionnaire::TakeLastForCarryOver() {
  if (!tmpl || count <= 0) return true;
  bool carries = false;
  for (const Question& q : tmpl->questions) carries = carries || (q.flags & CarryOver);
  if (!carries) return true;
  if (LoadByPosition(count - 1)) return true;
  answers.clear();
  return false;
}

bool Questionnaire::StartNew() {
  RefreshCounters();
  maxKod = maxKod + 1;
  kod = maxKod;
  count = count + 1;
  position = count;
  const int32_t questions = tmpl ? tmpl->questionCount() : 0;
  if (static_cast<int32_t>(answers.size()) == questions) {
    for (int32_t i = 0; i < questions; ++i)
      if (!(tmpl->questions[static_cast<size_t>(i)].flags & CarryOver)) answers[static_cast<size_t>(i)].Reset();
  } else {
    answers.assign(static_cast<size_t>(questions), Answer());
  }
  key = -1;
  if (tmpl && tmpl->keyQuestion >= 0 && tmpl->keyQuestion < questions) {
    if (tmpl->questions[static_cast<size_t>(tmpl->keyQuestion)].flags & AutoKey) {
      maxKey = maxKey + 1;
      key = maxKey;
      // The answer stays empty: the key is neither shown nor stored until entered.
      answers[static_cast<size_t>(tmpl->keyQuestion)].SetIntValue(key);
    }
  }
  isNew = true;
  modified = false;
  journaled = false;
  return true;
}

// ---------------------------------------------------------------------------
// The answer blob

std::vector<uint8_t> Questionnaire::BuildAnswerBlob() const {
  std::vector<uint8_t> blob;
  if (!tmpl) return blob;
  blob.reserve(static_cast<size_t>(tmpl->AnswerLength()));
  for (int32_t i = 0; i < tmpl->questionCount(); ++i) {
    const Question& q = tmpl->questions[static_cast<size_t>(i)];
    const size_t size = static_cast<size_t>(tmpl->AnswerSize(i));
    const size_t at = blob.size();
    const bool hasAnswer = static_cast<size_t>(i) < answers.size() && answers[static_cast<size_t>(i)].empty == 0;
    if (q.type == MultipleChoice) {
      blob.resize(at + size, 0x00);
      if (hasAnswer && size == AlternativeSet::Bytes) answers[static_cast<size_t>(i)].choices.ToBytes(&blob[at]);
      continue;
    }
    blob.resize(at + size, 0xFF);
    if (!hasAnswer) continue;
    const Answer& a = answers[static_cast<size_t>(i)];
    if (q.type == Text) {
      blob[at] = 1;  // no reader looks at it; the text is in ANKETA_TEXT
    } else {
      // The slot of a shorter type is the first bytes of the value field.
      std::memcpy(&blob[at], a.value, std::min(size, sizeof a.value));
    }
  }
  return blob;
}

bool Questionnaire::ReadAnswerBlob(const std::vector<uint8_t>& blob) {
  return ReadAnswerBlob(blob.data(), blob.size());
}

bool Questionnaire::ReadAnswerBlob(const uint8_t* blob, size_t length) {
  bool needTexts = false;
  if (!tmpl) return false;
  const size_t n = std::min(tmpl->questions.size(), answers.size());
  const Question* questions = tmpl->questions.data();
  Answer* all = answers.data();
  size_t offset = 0;
  size_t i = 0;
  for (; i < n; ++i) {
    const Question& q = questions[i];
    const size_t size = static_cast<size_t>(AnswerSizeOfType(q.type));
    if (offset + size > length) break;  // the remaining answers stay empty
    Answer& a = all[i];
    a.empty = 1;
    std::memset(a.value, 0, sizeof a.value);
    const uint8_t* slot = blob + offset;
    offset += size;
    if ((q.flags & Comment) || q.type == SingleChoice || q.type == Text) needTexts = true;
    if (q.type == MultipleChoice) {
      if (AllBytes(slot, size, 0x00)) {
        a.choices = AlternativeSet();
      } else {
        uint8_t bytes[AlternativeSet::Bytes] = {};
        std::memcpy(bytes, slot, std::min(size, sizeof bytes));
        a.choices = AlternativeSet::FromBytes(bytes);
        a.empty = 0;
      }
      continue;
    }
    a.choices = AlternativeSet();
    // A Text slot has no meaning: a text row makes the answer.
    if (q.type != Text && !AllBytes(slot, size, 0xFF)) {
      std::memcpy(a.value, slot, std::min(size, sizeof a.value));
      a.empty = 0;
    }
  }
  for (; i < n; ++i) {
    all[i].empty = 1;
    std::memset(all[i].value, 0, sizeof all[i].value);
    all[i].choices = AlternativeSet();
  }
  return needTexts;
}

// ---------------------------------------------------------------------------
// Loading

bool Questionnaire::LoadFromRow(DbConnection& connection, DbRecordset& row, int32_t* reason) {
  const int32_t questions = tmpl ? tmpl->questionCount() : 0;
  if (answers.size() == static_cast<size_t>(questions)) {
    // Emptied in place: the export loads thousands of rows in a row.
    for (Answer& a : answers) {
      if (a.text) spareTexts_.push_back(std::move(*a.text));
      a.Reset();
    }
  } else {
    answers.assign(static_cast<size_t>(questions), Answer());
  }
  isNew = false;
  modified = false;
  journaled = false;
  kod = row.GetInt(0);
  status = row.GetInt(1);
  key = tmpl && tmpl->keyQuestion >= 0 ? row.GetInt(2) : -1;
  inDate = row.GetValue(4);
  lastDate = row.GetValue(5);
  // The blob is read where the row keeps it.
  const uint8_t* blob = nullptr;
  size_t blobLength = 0;
  if (!row.GetBytes(3, blob, blobLength)) {
    ReadAnswerBlob(nullptr, 0);  // every answer empty
    if (reason) *reason = LoadReasonNoBlob;
    return false;
  }
  if (ReadAnswerBlob(blob, blobLength)) {
    ReportingRecordset texts(connection);
    if (!OpenQuestionnaireTexts(texts, kod)) {
      if (reason) *reason = LoadReasonNoTexts;
      return false;
    }
    for (texts.MoveFirst(); !texts.IsEof(); texts.MoveNext()) {
      int32_t question = tmpl->FindQuestion(texts.GetInt(0), false);
      if (question < 0 || question >= questions) continue;
      std::u16string_view text;
      if (!texts.GetTextView(1, text) || text.empty()) continue;
      Answer& a = answers[static_cast<size_t>(question)];
      const bool isText = tmpl->questions[static_cast<size_t>(question)].type == Text;
      if (!isText && a.empty) continue;  // texts of empty answers are not loaded
      if (spareTexts_.empty()) {
        a.text = std::u16string(text);
      } else {
        a.text = std::move(spareTexts_.back());
        spareTexts_.pop_back();
        a.text->assign(text);
      }
      if (isText) a.empty = 0;
    }
    if (texts.ReadFailed()) {
      if (reason) *reason = LoadReasonNoTexts;
      return false;
    }
  }
  if (refreshCountersOnLoad) RefreshCounters();
  return true;
}

bool Questionnaire::LoadByPosition(int32_t n) {
  // Row n of the query below is the row of the array's n-th KOD in ascending
  // order: found through the (ARRAY_KOD, KOD) index instead of stepping over
  // the n rows before it.
  if (n >= 0) {
    if (const std::vector<int32_t>* kods = PositionKods()) {
      if (static_cast<size_t>(n) >= kods->size()) return false;
      DbRecordset row(*held_);  // quiet: the query below reports
      if (OpenQuestionnaireByKod(row, arrayKod, (*kods)[static_cast<size_t>(n)])) {
        row.MoveFirst();
        if (!row.IsEof()) {
          position = n + 1;
          return LoadFromRow(*held_, row);
        }
      }
      Forget();  // not where it was: the query decides
    }
  }
  std::optional<DbConnection> own;
  if (!held_) own.emplace(DatabasePath);
  DbConnection& connection = held_ ? *held_ : *own;
  ReportingRecordset rows(connection);
  if (!OpenQuestionnairesByKod(rows, arrayKod)) return false;
  rows.MoveTo(n);
  if (rows.IsEof()) return false;
  position = n + 1;
  return LoadFromRow(connection, rows);
}

bool Questionnaire::LoadByKey(int32_t k) {
  std::optional<DbConnection> own;
  if (!held_) own.emplace(DatabasePath);
  DbConnection& connection = held_ ? *held_ : *own;
  ReportingRecordset rows(connection);
  if (!OpenQuestionnaireByKey(rows, arrayKod, k)) return false;
  rows.MoveFirst();
  if (rows.IsEof()) return false;
  return LoadFromRow(connection, rows);
}

bool Questionnaire::ClaimKey(int32_t k) {
  if (k == key) return true;
  bool taken = false;
  if (!KeyTakenByAnother(arrayKod, k, kod, taken) || taken) return false;
  key = k;
  if (maxKey < k) maxKey = k;
  return true;
}

// ---------------------------------------------------------------------------
// Saving

bool Questionnaire::Save() {
  if (!modified) return true;
  DbConnection connection(DatabasePath);
  return Save(connection);
}

bool Questionnaire::Save(DbConnection& connection) {
  if (!modified) return true;
  if (!tmpl) return false;
  // A commit through the held connection leaves its data version as it is:
  // what it knows of the array takes this save in. An edit replaces the rows
  // of its KOD: how many the array has is read now, or known from its KODs.
  // Should another connection commit meanwhile, the version tells, and all
  // of it is read again.
  const bool follow = held_ && &connection == held_ && known_.version >= 0 && known_.array == arrayKod;
  const bool wasNew = isNew;
  int32_t replaced = isNew ? 0 : -1;
  if (follow && !isNew) {
    if (known_.kodState == KnownArray::Kods::Read) {
      replaced = std::binary_search(known_.kods.begin(), known_.kods.end(), kod) ? 1 : 0;
    } else if (known_.counters) {
      DbRecordset rows(connection);
      int32_t rowsOfKod = 0;
      if (CountQuestionnaireRows(rows, arrayKod, kod, rowsOfKod)) replaced = rowsOfKod;
    }
  }

  // One transaction: a failure or an interruption anywhere below leaves the
  // questionnaire as it was stored before, never half rewritten or missing.
  if (!connection.BeginTransaction()) {
    ReportFailure(connection);
    return false;
  }
  const DbValue now = DbValue::Date(LocalNowAsOleDate());
  const DbValue firstStored = isNew ? now : inDate;
  bool ok = true;
  if (!isNew) {
    ok = DeleteQuestionnaireRows(connection, kod);
    if (ok) Step("delete");
  }
  if (ok) {
    QuestionnaireRow row;
    row.kod = kod;
    row.arrayKod = arrayKod;
    row.templateKod = tmpl->kod;
    row.status = status;
    row.key = key;
    row.inDate = firstStored;
    row.lastDate = now;
    row.answers = BuildAnswerBlob();
    ok = InsertQuestionnaireRow(connection, std::move(row), Step);
  }
  for (int32_t i = 0; ok && i < tmpl->questionCount() && static_cast<size_t>(i) < answers.size(); ++i) {
    const Answer& a = answers[static_cast<size_t>(i)];
    if (!a.text) continue;
    ok = InsertQuestionnaireText(connection, kod, tmpl->questions[static_cast<size_t>(i)].itemCode, *a.text);
    if (ok) Step("text");
  }
  // The interview's journal ends in the transaction that stores it.
  if (ok && journaled) ok = EndLiveJournalIn(connection, kod);
  if (ok) Step("commit");
  if (!ok || !connection.Commit()) {
    if (ok) ReportFailure(connection);  // the commit itself failed
    connection.Rollback();
    if (follow) Forget();
    return false;
  }
  if (follow) FollowSave(wasNew, replaced);
  inDate = firstStored;
  lastDate = now;
  journaled = false;
  return true;
}

void SetSaveStepHook(SaveStepHook hook) { saveStepHook = hook; }
