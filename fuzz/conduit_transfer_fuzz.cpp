// The conduit's two transfers against an emulated Palm handheld.
//
// The files the main PC leaves in a ToPalm folder: an input that begins with
// the classifier magic is transferred as a classifier file, any other input
// (but a handheld image) as a Palm-user template file, after the seeds'
// classifier, which templates may name. The handheld is cleared after each run.
//
// The array step: an input that begins with "QD" is a handheld image
// (fuzz/handheld_image.h), the QERN databases the Palm application leaves.
// The whole array step runs over it (CopyArrays: lists, layouts, array files,
// the hand-over record, the deletes on the handheld): first a HotSync whose
// first delete on the handheld fails, so that its files are final and its
// arrays still there; then the first questionnaire of every array changes on
// the handheld, and a second HotSync finishes the step. Then it checks what
// a main PC relies on: no temporary file is left, every array file reads
// back whole with the questions of a template on the handheld, and a third
// HotSync writes no array file again.
//
// libFuzzer's -timeout (scripts/fuzz passes 30 seconds) is the time limit of
// each input: a run that hangs fails.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "conduit/conduit.h"
#include "conduit/records/records.h"
#include "exchange/array_reader.h"
#include "exchange/classifier_writer.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/handheld_image.h"
#include "platform/palm/pdb.h"
#include "platform/palm/sync.h"

namespace fs = std::filesystem;

namespace {

struct Handheld {
  std::string device = fuzz::ScratchFolder() + "/palm";
  std::string base = fuzz::ScratchFolder() + "/base/";
  std::string input = base + "input";
  std::string classifier = base + "settlements.cls";
  std::string fromPalm = FromPalmFolderOf(base, fuzz::PalmUser);
  Handheld() {
    fs::create_directories(device);
    fs::create_directories(fromPalm);
    SetConduitBaseFolder(base);
    if (!exchange::WriteClassifierFile(classifier, fuzz::SettlementsClassifier())) std::abort();
  }
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "conduit_transfer: %s\n", what);
    std::abort();
  }
}

void EmptyFolder(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
}

PdbDatabase NewDatabase(const std::string& name) {
  PdbDatabase db;
  db.name = name;
  db.version = 1;
  db.type = QERN_DB_TYPE;
  db.creator = QERN_CREATOR;
  db.uniqueIdSeed = 1;
  return db;
}

void Append(PdbDatabase& db, const std::vector<uint8_t>& bytes) {
  PdbRecord r;
  r.uniqueId = db.uniqueIdSeed++;
  r.data = bytes;
  db.records.push_back(std::move(r));
}

// What the image puts on the handheld, kept for the checks.
struct Image {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> templateList;  // id, record
  std::vector<std::vector<uint8_t>> templateRecords;
};

Image WriteImage(const std::string& device, const uint8_t* data, size_t size) {
  PdbDatabase arrayList = NewDatabase(LIST_ARRAYS_DB), templateList = NewDatabase(LIST_TEMPLATE_DB),
              templates = NewDatabase(TEMPLATE_DB);
  std::map<uint32_t, PdbDatabase> arrays;
  auto arrayDb = [&arrays](uint32_t id) -> PdbDatabase& {
    auto it = arrays.find(id);
    if (it == arrays.end()) it = arrays.emplace(id, NewDatabase(OwnDatabaseName(ARRAY_DB_PREFIX, id))).first;
    return it->second;
  };
  Image image;
  bool anyList = false, anyTemplateList = false, anyTemplate = false;
  for (const fuzz::HandheldImageRecord& r : fuzz::DecodeHandheldImage(data, size)) {
    switch (r.kind & 3) {
      case fuzz::IMAGE_ARRAY_LIST:
        anyList = true;
        Append(arrayList, r.bytes);
        arrayDb(arrayList.records.back().uniqueId);
        break;
      case fuzz::IMAGE_TEMPLATE_LIST:
        anyTemplateList = true;
        Append(templateList, r.bytes);
        image.templateList.emplace_back(templateList.records.back().uniqueId, r.bytes);
        break;
      case fuzz::IMAGE_TEMPLATE:
        anyTemplate = true;
        Append(templates, r.bytes);
        image.templateRecords.push_back(r.bytes);
        break;
      default: Append(arrayDb((r.kind >> 2) + 1u), r.bytes); break;
    }
  }
  auto put = [&device](const PdbDatabase& db) {
    std::vector<uint8_t> bytes = SerializePdb(db);
    fuzz::WriteBytes(PdbFilePath(device, db.name), bytes.data(), bytes.size());
  };
  if (anyList) put(arrayList);
  if (anyTemplateList) put(templateList);
  if (anyTemplate) put(templates);
  for (const auto& [id, db] : arrays) put(db);
  return image;
}

// The questions of every template on the handheld whose question records
// decode, one list per template. Each file is checked against all of them:
// its header's template name is a text the reader reads by the exchange
// files' rules, not always the bytes of the list record.
std::vector<std::vector<exchange::ArrayQuestion>> TemplateQuestions(const Image& image) {
  std::vector<std::vector<exchange::ArrayQuestion>> found;
  for (const auto& [id, bytes] : image.templateList) {
    ListTemplateRecord t;
    if (!DecodeListTemplateRecord(bytes.data(), bytes.size(), &t)) continue;
    std::vector<exchange::ArrayQuestion> questions;
    bool whole = true;
    for (size_t q = 0; q < t.questionCount && whole; ++q) {
      size_t index = size_t{t.firstIndex} + q;
      QuestionRecord question;
      whole = index < image.templateRecords.size() &&
              DecodeQuestionRecord(image.templateRecords[index].data(), image.templateRecords[index].size(), &question);
      if (!whole) break;
      exchange::ArrayQuestion a;
      a.type = question.type;
      for (const ChoiceAlternative& alt : question.alternatives)
        a.largestAlternativeKod = std::max<int32_t>(a.largestAlternativeKod, alt.code);
      questions.push_back(a);
    }
    if (whole) found.push_back(std::move(questions));
  }
  return found;
}

// The final array files of FromPalm; no temporary file may be left, and each
// array file has its hand-over manifest beside it and each manifest its file.
std::set<std::string> FinalFiles(const std::string& folder) {
  static const std::string manifest = ".manifest";
  std::set<std::string> names, manifests;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    Check(!IsTemporaryName(name), "a temporary array file was left in FromPalm");
    if (name.size() > manifest.size() && name.compare(name.size() - manifest.size(), manifest.size(), manifest) == 0)
      manifests.insert(name.substr(0, name.size() - manifest.size()));
    else
      names.insert(name);
  }
  for (const std::string& m : manifests) Check(names.count(m) == 1, "a manifest without its array file");
  for (const std::string& n : names) Check(manifests.count(n) == 1, "an array file without its manifest");
  return names;
}

long CopyOnce(const Handheld& h) {
  if (SyncSetDeviceFolder(h.device.c_str()) != 0) std::abort();
  uint32_t conduit = 0;
  if (SyncRegister(&conduit) != 0) std::abort();
  long result = CopyArrays(fuzz::PalmUser, h.fromPalm);
  SyncUnregister(conduit);
  return result;
}

// The handheld application changes the first questionnaire of every array
// (a byte of its last change date, in place).
void ChangeFirstQuestionnaires(const std::string& device) {
  for (const auto& e : fs::directory_iterator(device)) {
    PdbDatabase db;
    if (e.path().filename().string().rfind(ARRAY_DB_PREFIX, 0) != 0 || !ReadPdbFile(e.path().string(), &db, nullptr) ||
        db.records.empty() || db.records[0].data.empty())
      continue;
    std::vector<uint8_t>& answers = db.records[0].data;
    answers[std::min<size_t>(ANSWER_CHANGED, answers.size() - 1)] ^= 0x01;
    std::vector<uint8_t> bytes = SerializePdb(db);
    fuzz::WriteBytes(e.path().string(), bytes.data(), bytes.size());
  }
}

void ArrayStep(const Handheld& h, const uint8_t* data, size_t size) {
  EmptyFolder(h.device);
  EmptyFolder(h.fromPalm);
  std::error_code ec;
  fs::remove(HandOverRecordPath(h.fromPalm), ec);
  const Image image = WriteImage(h.device, data, size);

  SyncFailOperation(SYNC_OP_DELETE_DATABASE, 1, SYNC_ERR_IO);
  CopyOnce(h);
  SyncClearFailures();
  ChangeFirstQuestionnaires(h.device);
  CopyOnce(h);
  const std::set<std::string> files = FinalFiles(h.fromPalm);
  for (const std::string& name : files) {
    exchange::ArrayFile file;
    std::string error;
    Check(exchange::ReadArrayFile(h.fromPalm + name, fuzz::PalmUser, {}, file, error, fuzz::QuietLog()),
          "an array file of the conduit does not read back");
    bool read = false;
    for (const auto& questions : TemplateQuestions(image)) {
      exchange::ArrayFile decoded;
      read = read ||
             exchange::ReadArrayFile(h.fromPalm + name, fuzz::PalmUser, questions, decoded, error, fuzz::QuietLog());
    }
    Check(read, "an array file does not match the questions of its template");
  }

  CopyOnce(h);
  Check(FinalFiles(h.fromPalm) == files, "a third HotSync wrote array files again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handheld handheld;
  if (fuzz::IsHandheldImage(data, size)) {
    ArrayStep(handheld, data, size);
  } else {
    uint16_t magic = 0;
    if (size >= 2) std::memcpy(&magic, data, 2);
    fuzz::WriteBytes(handheld.input, data, size);
    if (SyncSetDeviceFolder(handheld.device.c_str()) != 0) std::abort();
    uint32_t conduit = 0;
    if (SyncRegister(&conduit) != 0) std::abort();
    EmptyRunClassifierTable();
    if (magic == exchange::ClassifierMagic) {
      TransferClassifierFile(handheld.input);
    } else {
      TransferClassifierFile(handheld.classifier);
      TransferTemplateFile(fuzz::PalmUser, handheld.input);
    }
    DeleteAllOnHandheld();
    SyncUnregister(conduit);
  }
  CloseConduitLog();
  std::error_code ec;
  fs::remove(ConduitLogPath(), ec);
  return 0;
}
