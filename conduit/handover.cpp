// The durable half of the array transfer: temporary array files, their
// renames, and the hand-over record that makes "the files appear" and "the
// arrays leave the handheld" one step across a run that dies; and the
// recovery that completes what an interrupted run left undone.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "conduit/conduit.h"
#include "exchange/manifest.h"
#include "platform/device/durable_file.h"
#include "platform/palm/sync.h"

namespace {

// Keeps array files and a small text record consistent on disk when a run is interrupted. Array
// bytes go to a hidden temporary file, are synced, and are then renamed to their final name
// without replacing an existing file. The record takes a similar write, sync and rename route, so
// a reader finds a whole old one or a whole new one, and a record without its closing line is
// rejected entirely. A file must be finished before it is committed, because the commit looks it
// up again by its temporary name. Disk-full errors that reach the logger set a shared flag, which
// a later call reads and clears.
constexpr char RECORD_HEADER[] = "qernpalm hand-over 1";
constexpr char TEMPORARY_SUFFIX[] = ".tmp";

// The result keeps its trailing slash, so a file name can be appended directly; a bare name gives
// "./".
std::string FolderOfPath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string FileOfPath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "ARR%05d.arr" in any letter case.
bool IsArrayFileName(const std::string& name) {
  // 3 letters, 5 digits and a 4-character extension make 12, so the fixed offsets below stay
  // inside the name, as in "ARR00012.arr".
  if (name.size() != 12) return false;
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (lower.compare(0, 3, "arr") != 0 || lower.compare(8, 4, ".arr") != 0) return false;
  for (size_t i = 3; i < 8; ++i)
    if (lower[i] < '0' || lower[i] > '9') return false;
  return true;
}

constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;

// FNV-1a, carried on from `h`.
uint64_t Fnv1a(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

std::string HandOverRecordPath(const std::string& fromPalmFolder) {
  // Trailing slashes go first, or the folder itself would count as the parent: "/a/FromPalm/"
  // becomes "/a/FromPalm", which puts the record in "/a/", beside the folder and not in it.
  std::string folder = fromPalmFolder;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return FolderOfPath(folder) + HANDOVER_RECORD_NAME;
}

uint64_t QuestionnaireHash(const uint8_t* answers, size_t answerSize, const uint8_t* texts, size_t textSize) {
  // FNV-1a over both records, each after its size, so that moving bytes
  // from one record to the other changes the hash.
  uint64_t h = FNV_OFFSET;
  for (auto [p, n] : {std::pair{answers, answerSize}, std::pair{texts, textSize}}) {
    uint8_t size[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                       static_cast<uint8_t>(n >> 24)};
    h = Fnv1a(h, size, sizeof size);
    h = Fnv1a(h, p, n);
  }
  return h;
}

// The record, one array after the other:
//   qernpalm hand-over 1
//   array <database name> <list record id> <file name or -> <count>
//   <count lines: a 16-digit hexadecimal hash, then, when known, the record
//    id of its answer record, the file it lies in (or -) and 1 for a newer
//    version in a file written again, else 0>
//   <one line per file the array's questionnaires lie in:
//    file <name> <content hash> [<content hash of the file written again>]>
//   end
namespace {

bool ParseHash(const std::string& text, uint64_t* value) {
  if (text.size() != 16) return false;
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 16);
  return *end == 0;
}

// A file name of the record: an array file of FromPalm itself, never a path elsewhere.
bool ParseFileName(const std::string& text, std::string* name) {
  *name = text == "-" ? std::string() : text;
  return name->empty() || IsArrayFileName(*name);
}

}  // namespace

bool ReadHandOverRecord(const std::string& path, HandOverRecord* record) {
  record->clear();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ConduitLogPrintf("Cannot read the hand-over record %s", path.c_str());
    return false;
  }
  auto damaged = [&path, record]() {
    ConduitLogPrintf(
        "The hand-over record %s is damaged; the arrays stay on the handheld until "
        "it is mended or removed",
        path.c_str());
    record->clear();
    return false;
  };
  std::string line;
  if (!std::getline(in, line) || line != RECORD_HEADER) return damaged();
  while (std::getline(in, line)) {
    if (line == "end") return true;
    std::istringstream fields(line);
    std::string word, file;
    if (!(fields >> word)) return damaged();
    if (word == "file") {
      HandedFile f;
      std::string name, content, newContent;
      if (record->empty() || !(fields >> name >> content) || !ParseFileName(name, &f.name) || f.name.empty() ||
          !ParseHash(content, &f.content))
        return damaged();
      if (fields >> newContent) {
        if (!ParseHash(newContent, &f.newContent)) return damaged();
        f.rewritten = true;
      }
      record->back().files.push_back(std::move(f));
      continue;
    }
    HandedArray a;
    size_t count = 0;
    if (word != "array" || !(fields >> a.dbName >> a.listRecordId >> file >> count) || count > SYNC_MAX_RECORDS ||
        !ParseFileName(file, &a.fileName))
      return damaged();
    for (size_t i = 0; i < count; ++i) {
      if (!std::getline(in, line)) return damaged();
      std::istringstream parts(line);
      std::string hash, placeFile;
      uint64_t h = 0;
      if (!(parts >> hash) || !ParseHash(hash, &h)) return damaged();
      a.questionnaires.push_back(h);
      HandedPlace place;
      int changed = 0;
      if (parts >> place.recordId) {
        if (!(parts >> placeFile >> changed) || !ParseFileName(placeFile, &place.file) || changed < 0 || changed > 1)
          return damaged();
        place.changed = changed == 1;
        a.places.push_back(std::move(place));
      }
    }
    // Places for every questionnaire, or for none.
    if (!a.places.empty() && a.places.size() != a.questionnaires.size()) return damaged();
    record->push_back(std::move(a));
  }
  return damaged();  // no end line
}

bool WriteHandOverRecord(const std::string& path, const HandOverRecord& record) {
  std::string folder = FolderOfPath(path);
  if (record.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      LogFileError("remove", path, errno);
      return false;
    }
    return FsyncFolder(folder);
  }
  std::string text = std::string(RECORD_HEADER) + "\n";
  for (const HandedArray& a : record) {
    char line[160];
    std::snprintf(line, sizeof line, "array %s %" PRIu32 " %s %zu\n", a.dbName.c_str(), a.listRecordId,
                  a.fileName.empty() ? "-" : a.fileName.c_str(), a.questionnaires.size());
    text += line;
    const bool placed = a.places.size() == a.questionnaires.size();
    for (size_t i = 0; i < a.questionnaires.size(); ++i) {
      if (placed) {
        const HandedPlace& p = a.places[i];
        std::snprintf(line, sizeof line, "%016" PRIx64 " %" PRIu32 " %s %d\n", a.questionnaires[i], p.recordId,
                      p.file.empty() ? "-" : p.file.c_str(), p.changed ? 1 : 0);
      } else {
        std::snprintf(line, sizeof line, "%016" PRIx64 "\n", a.questionnaires[i]);
      }
      text += line;
    }
    for (const HandedFile& f : a.files) {
      if (f.rewritten)
        std::snprintf(line, sizeof line, "file %s %016" PRIx64 " %016" PRIx64 "\n", f.name.c_str(), f.content,
                      f.newContent);
      else
        std::snprintf(line, sizeof line, "file %s %016" PRIx64 "\n", f.name.c_str(), f.content);
      text += line;
    }
  }
  text += "end\n";
  return ReplaceFileWithText(path, text);
}

bool ReplaceFileWithText(const std::string& path, const std::string& text) {
  DurableFile out;
  std::string error;
  DurableFile::Status status = out.Create(path, error, std::string(), 0644);
  if (status != DurableFile::Status::Done) {
    LogFileError("create", out.temporary().empty() ? path : out.temporary(), errno);
    return false;
  }
  status = out.Write(text.data(), text.size(), error);
  if (status == DurableFile::Status::Done) status = out.Commit(true, error);
  if (status != DurableFile::Status::Done) {
    LogFileError("write", path, errno);
    return false;
  }
  return true;
}

uint64_t FileContentHash(const std::string& path, bool* found) {
  if (found) *found = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t h = FNV_OFFSET;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return 0;
    }
    if (n == 0) break;
    h = Fnv1a(h, buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (found) *found = true;
  return h;
}

bool FsyncFolder(const std::string& folder) { return DurableFile::SyncFolder(folder.empty() ? "." : folder); }

std::string TemporaryName(const std::string& fileName) { return "." + fileName + TEMPORARY_SUFFIX; }

bool IsTemporaryName(const std::string& fileName) {
  // sizeof counts the terminating zero, hence 4 for ".tmp". A name needs at least one character
  // between the dot and the suffix: ".a.tmp" passes, "..tmp" does not.
  const size_t suffix = sizeof TEMPORARY_SUFFIX - 1;
  return fileName.size() > suffix + 1 && fileName[0] == '.' &&
         fileName.compare(fileName.size() - suffix, suffix, TEMPORARY_SUFFIX) == 0;
}

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

namespace {
// Set by LogFileError and cleared by TakeDiskFull, so one report covers all disk-full errors since
// the last call.
bool diskWasFull = false;
}  // namespace

void LogFileError(const char* what, const std::string& path, int error) {
  if (IsDiskFull(error)) {
    diskWasFull = true;
    ConduitLogPrintf("Cannot %s %s: disk is full", what, path.c_str());
  } else {
    ConduitLogPrintf("Cannot %s %s: %s", what, path.c_str(), std::strerror(error));
  }
}

bool TakeDiskFull() {
  bool full = diskWasFull;
  diskWasFull = false;
  return full;
}

bool TemporaryArrayFile::Create(const std::string& finalPath) {
  file_.emplace();
  std::string error;
  if (file_->CreateAt(finalPath, FolderOfPath(finalPath) + TemporaryName(FileOfPath(finalPath)), error, 0644) ==
          DurableFile::Status::Done &&
      file_->Stream())
    return true;
  const int saved = errno;
  file_.reset();
  errno = saved;
  return false;
}

bool TemporaryArrayFile::Finish() {
  if (!file_ || !file_->Stream()) return false;
  std::string error;
  // Buffered data reaches the disk only now: a full disk shows here.
  const bool ok = file_->Keep(error) == DurableFile::Status::Done;  // durable now: it stays for CommitArrayFile
  const int saved = errno;
  file_.reset();
  errno = saved;
  return ok;
}

void TemporaryArrayFile::Discard() {
  const int saved = errno;
  file_.reset();
  errno = saved;
}

namespace {

// Renames `from` to `to` unless `to` exists; errno EEXIST when it does. The
// caller fsyncs the folder once all its renames are done.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  std::string error;
  return DurableFile::Rename(from, to, false, error, false) == DurableFile::Status::Done;
}

}  // namespace

bool CommitArrayFile(const std::string& folder, std::string* fileName) {
  std::string temporary = folder + TemporaryName(*fileName);
  // Its manifest takes its name first: a reader of the folder never finds
  // the file without it, whenever a kill comes.
  const std::string manifestTemporary = folder + TemporaryName(exchange::ManifestFileName(*fileName));
  struct stat pending {};
  if (::lstat(manifestTemporary.c_str(), &pending) == 0) {
    for (;;) {
      struct stat st {};
      if (::lstat((folder + *fileName).c_str(), &st) != 0 &&
          RenameNoReplace(manifestTemporary, folder + exchange::ManifestFileName(*fileName)))
        break;
      if (errno != EEXIST && errno != ENOENT) return false;
      std::string next = NextArrayFilePath(folder);
      if (next.empty()) return false;
      *fileName = FileOfPath(next);
    }
  }
  for (;;) {
    if (RenameNoReplace(temporary, folder + *fileName)) return true;
    if (errno != EEXIST) return false;
    // Someone put a file under that name: the next free number.
    std::string next = NextArrayFilePath(folder);
    if (next.empty()) return false;
    *fileName = FileOfPath(next);
  }
}

int RemoveLeftoverTemporaryFiles(const std::string& folder) {
  int removed = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  // Names are collected before any unlink, so the folder does not change while it is being read.
  // Every matching name goes, including one still being written, so this must run before new
  // temporary files are created.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (IsTemporaryName(name)) names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names)
    if (::unlink((folder + name).c_str()) == 0) ++removed;
  if (removed) FsyncFolder(folder);
  return removed;
}

bool ReadManifestFile(const std::string& path, exchange::HandOverManifest* manifest) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  return exchange::ReadManifestJson(text.str(), *manifest, error);
}

namespace {

// A named file's manifest (final or still temporary): the sequence of the
// hand-over it belongs to, 0 when there is none.
int64_t ManifestSequence(const std::string& folder, const std::string& fileName) {
  for (const std::string& path :
       {folder + exchange::ManifestFileName(fileName), folder + TemporaryName(exchange::ManifestFileName(fileName))}) {
    exchange::HandOverManifest m;
    if (ReadManifestFile(path, &m)) return m.sequence;
  }
  return 0;
}

// A file of the array's record changed its name on the way to final.
void RenameInArray(HandedArray& a, const std::string& from, const std::string& to) {
  if (from == to) return;
  for (HandedPlace& p : a.places)
    if (p.file == from) p.file = to;
  for (HandedFile& f : a.files)
    if (f.name == from) f.name = to;
}

}  // namespace

bool ReplaceArrayFile(const std::string& folder, const std::string& name) {
  // Its manifest first, as a new file's.
  const std::string manifest = folder + TemporaryName(exchange::ManifestFileName(name));
  struct stat st {};
  std::string error;
  if (::lstat(manifest.c_str(), &st) == 0 && DurableFile::Rename(manifest, folder + exchange::ManifestFileName(name),
                                                                 true, error, false) != DurableFile::Status::Done) {
    LogFileError("rename the manifest", manifest, errno);
    return false;
  }
  if (DurableFile::Rename(folder + TemporaryName(name), folder + name, true, error, false) == DurableFile::Status::Done)
    return true;
  LogFileError("rename the array file", folder + TemporaryName(name), errno);
  return false;
}

bool FinishInterruptedHandOver(const std::string& folder, const std::string& recordPath, HandOverRecord* record) {
  // A record that was being written when the run died never counted.
  std::string recordFolder = recordPath.substr(0, recordPath.rfind('/') + 1);
  ::unlink((recordFolder + TemporaryName(HANDOVER_RECORD_NAME)).c_str());
  bool named = false;
  int64_t pendingSequence = 0;
  for (HandedArray& a : *record) {
    if (!a.fileName.empty()) {
      named = true;
      pendingSequence = std::max(pendingSequence, ManifestSequence(folder, a.fileName));
      struct stat st {};
      if (::lstat((folder + TemporaryName(a.fileName)).c_str(), &st) == 0) {
        std::string name = a.fileName;
        if (!CommitArrayFile(folder, &name)) {
          LogFileError("rename the array file", folder + TemporaryName(a.fileName), errno);
          return false;
        }
        RenameInArray(a, a.fileName, name);
        ConduitLogPrintf("Array file %s of an interrupted HotSync is complete", name.c_str());
      }
      a.fileName.clear();
    }
    for (HandedFile& f : a.files) {
      if (!f.rewritten) continue;
      named = true;
      struct stat st {};
      if (::lstat((folder + TemporaryName(f.name)).c_str(), &st) == 0) {
        bool found = false;
        if (FileContentHash(folder + f.name, &found) == f.content && found) {
          if (!ReplaceArrayFile(folder, f.name)) return false;
          ConduitLogPrintf("Array file %s of an interrupted HotSync is written again with the newer versions",
                           f.name.c_str());
          f.content = f.newContent;
        } else {
          // The main PC took the file before it was written again: it has
          // the older versions, and the newer ones must still go.
          ::unlink((folder + TemporaryName(f.name)).c_str());
          ::unlink((folder + TemporaryName(exchange::ManifestFileName(f.name))).c_str());
          for (size_t i = a.places.size(); i-- > 0;)
            if (a.places[i].changed && a.places[i].file == f.name) {
              a.places.erase(a.places.begin() + static_cast<long>(i));
              a.questionnaires.erase(a.questionnaires.begin() + static_cast<long>(i));
            }
          ConduitLogPrintf(
              "Array file %s left FromPalm before it was written again: its newer versions go into a new file",
              f.name.c_str());
        }
      } else {
        f.content = f.newContent;  // renamed before the run died
      }
      f.rewritten = false;
      f.newContent = 0;
    }
    for (HandedPlace& p : a.places) p.changed = false;
  }
  // That hand-over's number is taken, whether or not its run counted it.
  if (pendingSequence > 0) {
    PalmIdentity identity;
    const std::string identityPath = DeviceIdentityPath(folder);
    if (!ReadPalmIdentity(identityPath, &identity)) return false;
    if (identity.nextSequence <= pendingSequence) {
      identity.nextSequence = pendingSequence + 1;
      if (!WritePalmIdentity(identityPath, identity)) return false;
    }
  }
  if (named && (!FsyncFolder(folder) || !WriteHandOverRecord(recordPath, *record))) return false;
  if (int n = RemoveLeftoverTemporaryFiles(folder))
    ConduitLogPrintf("Removed %d unfinished array file(s) of an interrupted HotSync", n);
  return true;
}
