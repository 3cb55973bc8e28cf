// Array files for tests and benchmarks, made the way the handheld and the
// conduit write them, through the exchange's writer.
#include "desktop/store/testing/array_maker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "exchange/array_format.h"
#include "exchange/array_reader.h"
#include "exchange/array_writer.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
#include "exchange/record_hash.h"

namespace storetesting {

// Turns a template definition and plain answers into array-file bytes, and builds manifests by
// parsing such bytes back. Records from SeededRecord or from a caller go through ArrayFileBytes,
// which lays them out in memory; WriteArrayFile puts the result on disk.
// WriteArrayFileWithManifest then rereads that file and passes its bytes to MadeManifest, so sizes
// and hashes describe what was really written. The functions share no state, but each record must
// carry an answer for every layout question, because answers are indexed by question position
// without a bounds check.
std::string ArrayFileBytes(const exchange::TemplateDefinition& t, const std::string& arrayName,
                           const std::string& palmUser, const std::vector<MadeRecord>& records) {
  const std::vector<exchange::ArrayQuestion> layout = exchange::ArrayQuestionsOf(t);
  // The header declares the summed width of the fixed answer fields, so it is worked out from the
  // layout before any record is written. It must fit the 16 bits it is cast to below.
  int answerBytes = 0;
  for (const exchange::ArrayQuestion& q : layout)
    answerBytes += exchange::ArrayFieldSize(q.type, q.largestAlternativeKod);
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  exchange::ArrayFileHeader header;
  header.palmUserForm = !palmUser.empty();
  header.palmUser = palmUser;
  // In the Palm-user form the name is prefixed: user "anna" and array "South" give "anna_South".
  header.arrayName = palmUser.empty() ? arrayName : palmUser + "_" + arrayName;
  header.templateName = t.name;
  header.answerBytes = static_cast<uint16_t>(answerBytes);
  header.questionCount = static_cast<uint16_t>(t.questions.size());
  ExchangeStream stream(f, {}, palmUser);
  exchange::WriteArrayHeader(stream, header);
  exchange::ArrayRecordWriter w;
  exchange::ArrayAnswer field;
  for (const MadeRecord& r : records) {
    w.Begin(r.firstStored, r.lastStored);
    for (size_t k = 0; k < layout.size(); ++k) {
      const MadeAnswer& a = r.answers[k];
      field.answered = a.answered;
      field.code = a.code;
      // A number of 0 means the Integer's value is in `code`, which wholeNumber passes on to the
      // encoder.
      field.number = a.number;
      // An Integer's Float of its own (a fraction, or beyond 32 bits) when one is given.
      field.wholeNumber = a.number == 0;
      field.codes = a.codes;
      exchange::EncodeArrayAnswer(w, layout[k], field);
    }
    // Texts follow in a second pass, after the record's fixed fields, each tagged with its
    // zero-based question index. An empty text writes nothing.
    for (size_t k = 0; k < layout.size(); ++k)
      if (!r.answers[k].text.empty()) w.TextAnswer(static_cast<uint16_t>(k), std::string_view(r.answers[k].text));
    w.WriteTo(stream);
  }
  // Closing flushes the memory stream; `buffer` and `size` are only dependable after that. The
  // buffer comes from malloc, so it is copied and then freed here.
  std::fclose(f);
  std::string bytes(buffer, size);
  std::free(buffer);
  return bytes;
}

bool WriteArrayFile(const std::string& path, const exchange::TemplateDefinition& t, const std::string& arrayName,
                    const std::string& palmUser, const std::vector<MadeRecord>& records) {
  std::error_code ec;
  // The error code keeps this from throwing. If the folder is really missing, opening the file
  // fails and the function returns false.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  const std::string bytes = ArrayFileBytes(t, arrayName, palmUser, records);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The `palmUser` argument is the key for reading `bytes` back, while the manifest's own user comes
// from `handover`; the two are independent.
exchange::HandOverManifest MadeManifest(const std::string& bytes, const std::string& palmUser,
                                        const exchange::TemplateDefinition& t, const std::string& templateHash,
                                        const MadeHandOver& handover, const std::string& arrayFileName) {
  exchange::HandOverManifest m;
  m.deviceId = handover.deviceId;
  m.deviceKind = handover.kind;
  m.palmUser = handover.palmUser;
  m.deviceName = handover.deviceName;
  m.sequence = handover.sequence;
  m.file = handover.file;
  m.files = handover.files;
  m.written = handover.written;
  m.arrayFileName = arrayFileName.empty() ? "ARR00001.ARR" : arrayFileName;
  m.arrayFileSize = static_cast<int64_t>(bytes.size());
  m.arrayFileSha256 = exchange::Sha256Hex(bytes);
  m.templateName = t.name;
  m.templateSha256 = templateHash;
  exchange::ArrayFile file;
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  std::string error;
  // Bytes that cannot be parsed still yield a manifest with the device, file and template fields,
  // but without an array name or questionnaires. The parse error is not passed on.
  if (!f || !exchange::ReadArrayFile(f, palmUser, {}, file, error)) {
    if (f) std::fclose(f);
    return m;
  }
  std::fclose(f);
  m.array = file.arrayName;
  for (size_t i = 0; i < file.records.size(); ++i) {
    exchange::ManifestQuestionnaire q;
    // Positions count from 1, so the first record is questionnaire 1.
    q.position = static_cast<int64_t>(i) + 1;
    q.recordHash = exchange::RecordHash(file.records[i]);
    q.kod = static_cast<int64_t>(i) + 1;
    q.firstStored = exchange::ManifestTime(file.records[i].firstStored);
    q.lastStored = exchange::ManifestTime(file.records[i].lastStored);
    q.answers = static_cast<int64_t>(t.questions.size());
    // Active seconds grow by 10 per record: the third gets 600 + 10 * 2 = 620, which the hand-over
    // test expects. They start above ShortInterviewSeconds.
    q.interview = exchange::ManifestInterview{q.firstStored, q.lastStored, 600 + 10 * static_cast<int64_t>(i), 2};
    m.questionnaires.push_back(q);
  }
  return m;
}

bool WriteArrayFileWithManifest(const std::string& path, const exchange::TemplateDefinition& t,
                                const std::string& arrayName, const std::string& palmUser,
                                const std::vector<MadeRecord>& records, const std::string& templateHash,
                                const MadeHandOver& handover, void (*edit)(exchange::HandOverManifest&)) {
  if (!WriteArrayFile(path, t, arrayName, palmUser, records)) return false;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  exchange::HandOverManifest m =
      MadeManifest(bytes, palmUser, t, templateHash, handover, std::filesystem::path(path).filename().string());
  // The edit runs after the sizes and hashes are set and nothing is recalculated, so a test can
  // make the manifest contradict its file, for example by dropping a questionnaire.
  if (edit) edit(m);
  std::ofstream out(exchange::ManifestFileName(path), std::ios::binary);
  const std::string text = exchange::WriteManifestJson(m);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

// The same seed and template give the same record, so a test can recreate a file's contents later.
// Adding, removing or reordering a `next()` call changes the answers drawn after it.
MadeRecord SeededRecord(const exchange::TemplateDefinition& t, uint32_t seed) {
  MadeRecord r;
  uint32_t x = seed * 2654435761u + 12345u;
  // A xorshift generator; the shifts rely on unsigned 32-bit wraparound.
  auto next = [&]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  // Seven seconds apart from 1 December 2026: the dates alone tell records apart.
  std::tm base{};
  base.tm_year = 126;
  base.tm_mon = 11;
  base.tm_mday = 1;
  // timegm here and gmtime_r below both work in UTC, so the machine's time zone has no effect.
  // Seed 1 gives 20261201000007 as first stored and, 300 seconds on, 20261201000507 as last
  // stored.
  const std::time_t first = timegm(&base) + static_cast<std::time_t>(seed) * 7;
  auto stamp = [](std::time_t at) {
    std::tm tm{};
    gmtime_r(&at, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
    return std::string(text);
  };
  r.firstStored = stamp(first);
  r.lastStored = stamp(first + 300);
  for (const exchange::QuestionDefinition& q : t.questions) {
    MadeAnswer a;
    // About one question in ten is left blank.
    a.answered = next() % 10 != 0;
    // Types with a classifier are folded into one code, so they all reach the default branch
    // below.
    const uint8_t type =
        exchange::HasClassifier(q.type) ? exchange::TypeCode(exchange::QuestionType::Classifier) : q.type;
    if (a.answered) {
      switch (static_cast<exchange::QuestionType>(type)) {
        case exchange::QuestionType::SingleChoice:
        case exchange::QuestionType::YesNo:
        case exchange::QuestionType::YesNoDontKnow:
          a.code = q.alternatives.empty() ? 1 : q.alternatives[next() % q.alternatives.size()].kod;
          // The two yes/no types replace the code picked above with 1 to 2 or 1 to 3, whatever
          // alternatives the question lists.
          if (exchange::IsType(type, exchange::QuestionType::YesNo)) a.code = 1 + static_cast<int32_t>(next() % 2);
          if (exchange::IsType(type, exchange::QuestionType::YesNoDontKnow))
            a.code = 1 + static_cast<int32_t>(next() % 3);
          break;
        case exchange::QuestionType::Text:
          a.text = "answer " + std::to_string(seed) + "/" + std::to_string(next() % 1000);
          break;
        // Eighths are exact in binary, so a float holds them without rounding; the largest is
        // 99999 / 8 = 12499.875.
        case exchange::QuestionType::Real: a.number = static_cast<float>(next() % 100000) / 8.0f; break;
        case exchange::QuestionType::MultipleChoice:
          for (const exchange::AlternativeDefinition& alt : q.alternatives)
            if (next() % 3 == 0) a.codes.push_back(alt.kod);
          // If no alternative was drawn, the first is taken, so an answered question has at least
          // one code whenever it has alternatives.
          if (a.codes.empty() && !q.alternatives.empty()) a.codes.push_back(q.alternatives[0].kod);
          break;
        case exchange::QuestionType::Integer: a.code = static_cast<int32_t>(next() % 1000); break;
        default: a.code = static_cast<int32_t>(1 + next() % 3);
      }
    }
    // Text questions are excluded because `text` already holds their answer. Others with the
    // Comment flag get a note about half the time, even when left blank. The draw happens only for
    // flagged questions.
    if (!exchange::IsType(type, exchange::QuestionType::Text) &&
        (exchange::FlagBits(q.flags) & exchange::QuestionFlag::Comment) && next() % 2)
      a.text = "note " + std::to_string(seed);
    r.answers.push_back(a);
  }
  return r;
}

}  // namespace storetesting
