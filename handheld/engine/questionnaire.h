// The questionnaire being entered, edited, viewed or exported, with the array
// it belongs to, and its store: one ANKETA row whose ANS column holds every
// answer in one blob, plus one ANKETA_TEXT row per answer text.
//
// One Questionnaire serves all the work on one array: OpenArray binds it to a
// loaded Template (which must outlive the binding) and an array; StartNew and
// the loads replace its current questionnaire. Every operation that touches
// the database makes its own connection, but for the counters and the loads
// while a connection is held (HoldConnection); a statement the store refuses
// has been shown to the user when an operation returns false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handheld/engine/template.h"
#include "handheld/store/questionnaire_store.h"
#include "platform/host/host.h"

// The 512-bit set of chosen alternative codes of a MultipleChoice answer:
// code c is bit c - 1, bit b is bit (b mod 32) of word (b div 32).
struct AlternativeSet {
  static constexpr int Words = 16;
  static constexpr int Bits = Words * 32;
  static constexpr int Bytes = Words * 4;
  uint32_t words[Words] = {};

  // Word 0 = value, the others 0: FromValue(0) is the empty set.
  static AlternativeSet FromValue(uint32_t value);
  // The bit of code c; the empty set for codes outside 1..512.
  static AlternativeSet CodeBit(int32_t code);

  AlternativeSet operator|(const AlternativeSet& other) const;
  AlternativeSet operator&(const AlternativeSet& other) const;
  // Every bit b moves to b + n; bits beyond 511 are lost. n <= 0 copies.
  AlternativeSet ShiftedLeft(int32_t n) const;
  // True when the set is not the set made from `value`.
  bool DiffersFrom(uint32_t value) const;
  bool Contains(int32_t code) const { return (*this & CodeBit(code)).DiffersFrom(0); }
  void Add(int32_t code) { *this = *this | CodeBit(code); }
  bool operator==(const AlternativeSet& other) const;

  // The 64 bytes as stored: word 0 first, each word little-endian.
  void ToBytes(uint8_t* out) const;
  static AlternativeSet FromBytes(const uint8_t* bytes);
};

// The answer to one question. value holds integers in its low bytes,
// little-endian, or a double in all 8 bytes; it and choices mean nothing
// while empty is 1.
struct Answer {
  Answer() { Reset(); }
  // Marks the answer empty and drops its text; value and choices stay.
  void Reset() {
    empty = 1;
    text.reset();
  }

  int32_t IntValue() const;
  void SetIntValue(int32_t v);  // the low 4 bytes
  double RealValue() const;
  void SetRealValue(double v);

  uint32_t empty = 1;
  uint8_t value[8] = {};
  AlternativeSet choices;
  // The answer of a Text question, or the comment of any other question.
  std::optional<std::u16string> text;
};

// ANKETA.STATUS.
constexpr int32_t StatusCorrect = 0;
constexpr int32_t StatusWithErrors = 1;

// LoadFromRow's failure reasons.
constexpr int32_t LoadReasonNoBlob = 1;   // ANS is not a byte array: an empty questionnaire
constexpr int32_t LoadReasonNoTexts = 2;  // its text rows cannot be read

class Questionnaire {
 public:
  Questionnaire() = default;
  Questionnaire(const Questionnaire&) = delete;
  Questionnaire& operator=(const Questionnaire&) = delete;

  // Binds to `tmpl` (loaded; it must outlive the binding) and the array: reads
  // the largest KOD of the database, the array's name and its counters, and
  // discards the answers. False when the array does not exist.
  bool OpenArray(const Template& tmpl, int32_t arrayKod);
  // Re-reads count, minKey and maxKey of the bound array.
  void RefreshCounters();
  // Reads the counters and loads through `held` (null: a connection of their
  // own each time), which must stay open until it is taken back with null.
  // Through a held connection the counters and the array's KODs in position
  // order are read again only when another connection has committed since:
  // counting an array walks it, and so does reaching row n of it. A save of
  // this questionnaire through the held connection is counted in; any other
  // change of the array through the held connection is not seen.
  void HoldConnection(DbConnection* held);
  // Makes the current questionnaire a new one with the next KOD: answers of
  // CarryOver questions stay, all others become empty; the key is the array's
  // largest plus one when the key question has AutoKey, else -1. Always true.
  bool StartNew();
  // Before the first StartNew of an Append: the answers of the array's last
  // questionnaire (the largest KOD), so that its CarryOver answers carry into
  // the new one also after the program was closed. Nothing is read when the
  // template has no CarryOver question or the array is empty; false when the
  // last questionnaire could not be read (the answers are then empty).
  bool TakeLastForCarryOver();
  // Loads the row (KOD, STATUS, FKEY, ANS, indate, lastdate) on which `row`
  // stands; its text rows are read on `connection`, the row's own. On false
  // `reason` (when given) is LoadReasonNoBlob or LoadReasonNoTexts.
  bool LoadFromRow(DbConnection& connection, DbRecordset& row, int32_t* reason = nullptr);
  // The questionnaire at 0-based position n in ascending KOD order; position = n + 1.
  // Through a held connection, from the array's KODs read before.
  bool LoadByPosition(int32_t n);
  // The questionnaire of the array whose FKEY is `k`; position is not changed.
  bool LoadByKey(int32_t k);
  // True when no other questionnaire of the array has key `k`; the current
  // questionnaire then takes it (and maxKey rises to it).
  bool ClaimKey(int32_t k);
  // Stores the questionnaire, with the status it has, in one transaction:
  // afterwards the database holds the old or the new questionnaire, whole,
  // whatever fails or interrupts the save. True when nothing needed saving or
  // it was saved; false when a statement failed. Does not clear isNew or
  // modified. The rules are the caller's to check first (CheckRules).
  bool Save();
  // The same through the caller's connection, which must have no transaction
  // open (a benchmark counts the statements of a save on it).
  bool Save(DbConnection& connection);

  // The answer blob of the current answers: one slot per question, in
  // question order, Template::AnswerLength bytes.
  std::vector<uint8_t> BuildAnswerBlob() const;
  // Fills the answers from a blob (as a load does: an answer whose slot lies
  // beyond the blob is empty, its value 0, no choice) and tells whether the
  // text rows must be read. Texts are not touched.
  bool ReadAnswerBlob(const std::vector<uint8_t>& blob);
  bool ReadAnswerBlob(const uint8_t* blob, size_t length);

  const Template* tmpl = nullptr;  // not owned
  std::u16string arrayName;
  int32_t arrayKod = 0;
  int32_t maxKod = 0;  // the largest ANKETA.KOD of the database when bound
  int32_t count = 0;   // questionnaires stored in the array
  int32_t minKey = 0;
  int32_t maxKey = 0;
  bool isNew = false;
  bool modified = false;
  int32_t kod = 0;
  int32_t key = -1;
  int32_t status = StatusCorrect;
  int32_t position = 0;  // 1-based, ascending KOD; count + 1 for a new one
  DbValue inDate;        // a date, or whatever the row held
  DbValue lastDate;
  std::vector<Answer> answers;  // one per question once started or loaded
  // A live interview journal holds this questionnaire: its save deletes the
  // journal in the same transaction. Cleared by a start or load and a save.
  bool journaled = false;

  // The export reads thousands of rows in a row and needs no counters: it
  // switches the re-reading after each load off.
  bool refreshCountersOnLoad = true;

 private:
  // Texts of answers loaded before, kept for the next load to fill.
  std::vector<std::u16string> spareTexts_;
  // What was read of the bound array through the held connection: true while
  // its data version stays (nothing committed by another connection), with
  // this questionnaire's own saves through it counted in.
  struct KnownArray {
    int32_t array = 0;
    int64_t version = -1;  // -1: nothing is known
    bool counters = false;
    bool keysStale = false;  // an edit replaced a key: minKey and maxKey are read again
    int32_t count = 0, minKey = 0, maxKey = 0;
    bool unkeyed = false;  // a questionnaire without a key: minKey is 0
    // The KODs in position order; Unusable when a KOD repeats or is not a
    // number (the position query alone then orders them).
    enum class Kods { Unread, Read, Unusable } kodState = Kods::Unread;
    std::vector<int32_t> kods;
  };
  // The held connection's data version, after forgetting what it no longer
  // tells (-1: no held connection, nothing is kept).
  int64_t CheckKnown();
  void Forget();
  // The array's KODs in position order, read through the held connection
  // when not known; null when they cannot stand for the position query.
  const std::vector<int32_t>* PositionKods();
  // Counts in a save through the held connection: the row of kod replaced
  // `replaced` rows of the array (-1: not known).
  void FollowSave(bool wasNew, int32_t replaced);

  DbConnection* held_ = nullptr;
  KnownArray known_;
};

// Test support: called with the name of each step of a save inside its
// transaction ("delete", "addnew", "field:KOD" ... "field:ANS", "text",
// "commit"), so that a test can interrupt the save at a known point.
using SaveStepHook = void (*)(const char* step);
void SetSaveStepHook(SaveStepHook hook);
