// Palm database files and the application-preference file of an emulated
// Palm handheld, read and written.
#include "platform/palm/pdb.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/device/durable_file.h"

namespace {

// Converts Palm databases and preference lists between files and memory, with integers assembled
// byte by byte so that the host's byte order does not matter. Reading loads the whole file with
// ReadFileBytes, then ParsePdb or ParsePreferences checks offsets and lengths against the buffer
// and decodes into a local object, which reaches the caller only on success. Writing builds the
// complete image in memory first, and WriteFileAtomically then puts it in place of the old file.
// Failures return false through Fail, and the functions share no state between calls.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]; }
uint32_t Get32(const uint8_t* p) {
  // The casts come before the shifts because a byte promotes to signed int, where shifting a value
  // of 0x80 or more by 24 would reach the sign bit.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Returns false in every case, so a caller can report and leave in one statement; a null `why`
// drops the text.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// Reads errno, so it must run before any other call that could change it, such as close or unlink.
std::string ErrnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool ParsePdb(const uint8_t* data, size_t size, PdbDatabase* db, std::string* why) {
  if (size < PDB_HEADER_SIZE)
    return Fail(why, "file of " + std::to_string(size) + " bytes is shorter than the " +
                         std::to_string(PDB_HEADER_SIZE) + "-byte header");
  PdbDatabase out;
  // The header check above guarantees that these 32 bytes exist. A name filling all of them has no
  // terminator and is refused.
  const uint8_t* nameEnd = static_cast<const uint8_t*>(std::memchr(data, 0, PDB_NAME_SIZE));
  if (!nameEnd) return Fail(why, "database name is not terminated within 32 bytes");
  out.name.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(nameEnd - data));
  out.attributes = Get16(data + 32);
  out.version = Get16(data + 34);
  out.creationDate = Get32(data + 36);
  out.modificationDate = Get32(data + 40);
  out.backupDate = Get32(data + 44);
  out.modificationNumber = Get32(data + 48);
  uint32_t appInfoOffset = Get32(data + 52);
  uint32_t sortInfoOffset = Get32(data + 56);
  out.type = Get32(data + 60);
  out.creator = Get32(data + 64);
  out.uniqueIdSeed = Get32(data + 68);
  uint32_t nextList = Get32(data + 72);
  uint16_t count = Get16(data + 76);
  if (out.attributes & 0x0001) return Fail(why, "resource databases are not supported");
  if (nextList != 0) return Fail(why, "chained record lists are not supported");
  // Computed as size_t: the largest count, 65535, gives 78 + 524280 = 524358, with no overflow.
  size_t listEnd = PDB_HEADER_SIZE + size_t{count} * PDB_RECORD_ENTRY_SIZE;
  if (listEnd > size) return Fail(why, "record list of " + std::to_string(count) + " entries runs past the end");

  // Every block starts where the previous one ends: app info, sort info,
  // then the records in list order.
  std::vector<size_t> starts;
  // Only blocks that are present enter the list, so the first record's index in it is 0, 1 or 2.
  // firstRecordBoundary keeps that index.
  if (appInfoOffset) starts.push_back(appInfoOffset);
  if (sortInfoOffset) starts.push_back(sortInfoOffset);
  size_t firstRecordBoundary = starts.size();
  for (uint16_t i = 0; i < count; ++i)
    starts.push_back(Get32(data + PDB_HEADER_SIZE + size_t{i} * PDB_RECORD_ENTRY_SIZE));
  size_t previous = listEnd;
  for (size_t i = 0; i < starts.size(); ++i) {
    // Equal offsets are allowed and mean an empty block, as does an offset equal to the file size.
    // After this loop the starts never decrease and lie between listEnd and size, which the copies
    // below rely on.
    if (starts[i] < previous || starts[i] > size)
      return Fail(why, "block offset " + std::to_string(starts[i]) + " is out of order or past the end");
    previous = starts[i];
  }
  // A block's length is not stored; it follows from the next start. With starts 96, 100, 100 and a
  // size of 110, app info followed by two records gives 4 bytes of app info, an empty record and a
  // record of 10 bytes.
  auto blockEnd = [&](size_t i) { return i + 1 < starts.size() ? starts[i + 1] : size; };
  size_t block = 0;
  if (appInfoOffset) {
    out.appInfo.assign(data + starts[block], data + blockEnd(block));
    ++block;
  }
  if (sortInfoOffset) {
    out.sortInfo.assign(data + starts[block], data + blockEnd(block));
    ++block;
  }
  uint32_t highestId = 0;
  out.records.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* entry = data + PDB_HEADER_SIZE + size_t{i} * PDB_RECORD_ENTRY_SIZE;
    PdbRecord& r = out.records[i];
    r.attributes = entry[4];
    r.uniqueId = Get24(entry + 5);
    size_t b = firstRecordBoundary + i;
    r.data.assign(data + starts[b], data + blockEnd(b));
    highestId = std::max(highestId, r.uniqueId);
  }
  // Keeps the next fresh id above the ids in use: a stored seed of 5 with a highest id of 7
  // becomes 8. With no records and a seed of 0 it becomes 1, as id 0 stands for a new record in
  // write requests.
  if (out.uniqueIdSeed <= highestId) out.uniqueIdSeed = highestId + 1;
  if (out.uniqueIdSeed == 0) out.uniqueIdSeed = 1;
  *db = std::move(out);
  return true;
}

std::vector<uint8_t> SerializePdb(const PdbDatabase& db) {
  size_t count = db.records.size();
  size_t listEnd = PDB_HEADER_SIZE + count * PDB_RECORD_ENTRY_SIZE;
  size_t dataStart = listEnd + 2;  // the customary two zero bytes after the list
  size_t total = dataStart + db.appInfo.size() + db.sortInfo.size();
  for (const PdbRecord& r : db.records) total += r.data.size();

  // Zero filling supplies the name's padding, the offsets of absent blocks and the two bytes after
  // the list, none of which are written below.
  std::vector<uint8_t> out(total, 0);
  uint8_t* p = out.data();
  // Copies at most 31 bytes, so a zero always follows the name, as ParsePdb requires; a longer
  // name is cut.
  std::memcpy(p, db.name.data(), std::min(db.name.size(), PDB_NAME_SIZE - 1));
  Put16(p + 32, db.attributes);
  Put16(p + 34, db.version);
  Put32(p + 36, db.creationDate);
  Put32(p + 40, db.modificationDate);
  Put32(p + 44, db.backupDate);
  Put32(p + 48, db.modificationNumber);
  // One running offset places app info, sort info and records in that order, the order in which
  // ParsePdb checks them.
  size_t offset = dataStart;
  // An empty block keeps offset 0, so it reads back as absent, which ParsePdb also turns into an
  // empty vector.
  if (!db.appInfo.empty()) {
    Put32(p + 52, static_cast<uint32_t>(offset));
    std::memcpy(p + offset, db.appInfo.data(), db.appInfo.size());
    offset += db.appInfo.size();
  }
  if (!db.sortInfo.empty()) {
    Put32(p + 56, static_cast<uint32_t>(offset));
    std::memcpy(p + offset, db.sortInfo.data(), db.sortInfo.size());
    offset += db.sortInfo.size();
  }
  Put32(p + 60, db.type);
  Put32(p + 64, db.creator);
  Put32(p + 68, db.uniqueIdSeed);
  Put32(p + 72, 0);
  Put16(p + 76, static_cast<uint16_t>(count));
  uint8_t* entry = p + PDB_HEADER_SIZE;
  for (const PdbRecord& r : db.records) {
    Put32(entry, static_cast<uint32_t>(offset));
    entry[4] = r.attributes;
    Put24(entry + 5, r.uniqueId);
    entry += PDB_RECORD_ENTRY_SIZE;
    // An empty vector's data() may be null, which memcpy does not accept even for zero bytes. The
    // record still gets an entry, with the same offset as the record after it.
    if (!r.data.empty()) std::memcpy(p + offset, r.data.data(), r.data.size());
    offset += r.data.size();
  }
  return out;
}

bool ParsePreferences(const uint8_t* data, size_t size, std::vector<AppPreference>* prefs, std::string* why) {
  if (size < 8 || std::memcmp(data, "QPRF", 4) != 0) return Fail(why, "not a preference file");
  if (Get16(data + 4) != 1)
    return Fail(why, "preference file version " + std::to_string(Get16(data + 4)) + " is not supported");
  size_t count = Get16(data + 6);
  std::vector<AppPreference> out;
  size_t at = 8;
  for (size_t i = 0; i < count; ++i) {
    // `at` never exceeds size: it starts at 8, which the first check covers, and moves only past
    // bytes already checked. The subtraction therefore cannot wrap.
    if (size - at < 12) return Fail(why, "preference " + std::to_string(i) + " runs past the end");
    AppPreference pref;
    pref.saved = data[at] != 0;
    pref.creator = Get32(data + at + 2);
    pref.id = Get16(data + at + 6);
    pref.version = Get16(data + at + 8);
    size_t length = Get16(data + at + 10);
    at += 12;
    // A second check is needed because the length is known only once the 12-byte entry header has
    // been read.
    if (size - at < length) return Fail(why, "preference " + std::to_string(i) + " runs past the end");
    pref.data.assign(data + at, data + at + length);
    at += length;
    out.push_back(std::move(pref));
  }
  *prefs = std::move(out);
  return true;
}

std::vector<uint8_t> SerializePreferences(const std::vector<AppPreference>& prefs) {
  std::vector<uint8_t> out(8, 0);
  std::memcpy(out.data(), "QPRF", 4);
  Put16(out.data() + 4, 1);
  Put16(out.data() + 6, static_cast<uint16_t>(prefs.size()));
  for (const AppPreference& pref : prefs) {
    size_t at = out.size();
    out.resize(at + 12 + pref.data.size(), 0);
    // Taken after the resize, which may move the buffer. An entry with 3 data bytes takes 15, so
    // if the first starts at 8, the second starts at 23.
    uint8_t* p = out.data() + at;
    p[0] = pref.saved ? 1 : 0;
    Put32(p + 2, pref.creator);
    Put16(p + 6, pref.id);
    Put16(p + 8, pref.version);
    Put16(p + 10, static_cast<uint16_t>(pref.data.size()));
    if (!pref.data.empty()) std::memcpy(p + 12, pref.data.data(), pref.data.size());
  }
  return out;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* why, bool* missing) {
  // Cleared first so that the flag is defined on every path; only ENOENT sets it, not for example
  // a refused permission.
  if (missing) *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (missing && errno == ENOENT) *missing = true;
    return Fail(why, ErrnoText("cannot open", path));
  }
  std::vector<uint8_t> out;
  struct stat st {};
  // The size is only a hint for reserving memory. The loop reads until end of file, so a file that
  // grows meanwhile or reports no size is still read to its end.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      // The text is built before close, which could overwrite errno.
      std::string text = ErrnoText("cannot read", path);
      ::close(fd);
      return Fail(why, text);
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  ::close(fd);
  *bytes = std::move(out);
  return true;
}

// The old file stays in place until the rename, the last step, so a failure while creating,
// writing or flushing leaves it as it was.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
  DurableFile out;
  std::string error;
  DurableFile::Status s = out.Create(path, error, std::string(), 0644);
  if (s != DurableFile::Status::Done) return Fail(why, ErrnoText("cannot create a temporary file for", path));
  s = out.Write(bytes.data(), bytes.size(), error);
  if (s != DurableFile::Status::Done) return Fail(why, ErrnoText("cannot write", out.temporary()));
  const std::string temporary = out.temporary();
  if (out.Keep(error) != DurableFile::Status::Done) return Fail(why, ErrnoText("cannot flush", temporary));
  if (DurableFile::Rename(temporary, path, true, error) != DurableFile::Status::Done) {
    // Built before unlink, which could change errno and so the reported reason.
    const std::string text = ErrnoText("cannot rename the temporary file to", path);
    ::unlink(temporary.c_str());
    return Fail(why, text);
  }
  return true;
}

std::string PdbFilePath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  // The empty test comes first because back() needs at least one character. Folders "dev" and
  // "dev/" both give "dev/Memo.pdb" for "Memo".
  if (path.empty() || path.back() != '/') path += '/';
  return path + name + ".pdb";
}

bool ValidDatabaseName(const std::string& name) {
  if (name.empty() || name.size() > PDB_NAME_SIZE - 1) return false;
  // Taken as unsigned so that bytes of 0x80 and up, as in accented letters, are not negative and
  // mistaken for control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/') return false;
  return true;
}

std::vector<std::string> ListDatabaseFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives the same empty list as one without databases.
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string file = e->d_name;
    // The length test refuses a bare ".pdb" and keeps the subtraction from wrapping. Names
    // starting with a dot are left out, and the extension must be in lower case.
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".pdb") == 0 && file[0] != '.')
      names.push_back(file.substr(0, file.size() - 4));
  }
  ::closedir(dir);
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool ReadPdbFile(const std::string& path, PdbDatabase* db, std::string* why, bool* missing) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, &bytes, why, missing)) return false;
  std::string reason;
  // The parser does not know the file, so the path is put before its reason here; the texts of
  // ReadFileBytes already contain it.
  if (!ParsePdb(bytes.data(), bytes.size(), db, &reason)) return Fail(why, path + ": " + reason);
  return true;
}

bool ReadPreferenceFile(const std::string& folder, std::vector<AppPreference>* prefs, std::string* why) {
  std::string path = folder + "/" + PREFERENCE_FILE_NAME;
  std::vector<uint8_t> bytes;
  bool missing = false;
  if (!ReadFileBytes(path, &bytes, why, &missing)) {
    // A missing file counts as success with an empty list. `why` has by then received the open
    // error, so its text matters only when the result is false.
    if (!missing) return false;
    prefs->clear();
    return true;
  }
  std::string reason;
  if (!ParsePreferences(bytes.data(), bytes.size(), prefs, &reason)) return Fail(why, path + ": " + reason);
  return true;
}

bool WritePreferenceFile(const std::string& folder, const std::vector<AppPreference>& prefs, std::string* why) {
  return WriteFileAtomically(folder + "/" + PREFERENCE_FILE_NAME, SerializePreferences(prefs), why);
}

uint32_t FourCharCode(const char* text) {
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = text[i] ? static_cast<unsigned char>(text[i]) : 0;
    code = code << 8 | c;
    // Short text is padded with zero bytes on the right, and nothing after its terminator is read:
    // "AB" reaches 0x414200 at i = 2 and is shifted 8 more bits to 0x41420000.
    if (!text[i]) {
      code <<= 8 * (3 - i);
      break;
    }
  }
  return code;
}

std::string FourCharText(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned char c = static_cast<unsigned char>(code >> shift);
    // Bytes outside printable ASCII become an escape of four characters, so the text can be longer
    // than 4: 0x51650A6E gives "Qe\x0An".
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

uint32_t PalmTimeNow() { return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)) + PALM_EPOCH_OFFSET); }

std::string FormatPalmTime(uint32_t palmTime) {
  // Zero marks a date that was never set and would otherwise print as a moment in 1904.
  if (palmTime == 0) return "never";
  // Signed 64-bit arithmetic lets dates before 1970 become negative instead of wrapping:
  // 2082844799 gives -1, the second before 1970 began in UTC.
  time_t t = static_cast<time_t>(static_cast<int64_t>(palmTime) - PALM_EPOCH_OFFSET);
  struct tm local {};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}
