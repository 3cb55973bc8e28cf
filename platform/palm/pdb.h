// The files of an emulated Palm handheld: one Palm database file per record
// database, and the application-preference file. Used by the Sync Manager
// stand-in, and by tools and tests that look at a device directly.
//
// Palm database file ("<name>.pdb"), every integer big-endian:
//   0  name, 32 bytes, terminated      52 app info offset (u32, 0 = none)
//  32  attributes (u16)                56 sort info offset (u32, 0 = none)
//  34  version (u16)                   60 type (4 characters)
//  36  creation date (u32)             64 creator (4 characters)
//  40  modification date (u32)         68 unique-id seed (u32)
//  44  last backup date (u32)          72 next record list (u32, always 0)
//  48  modification number (u32)       76 record count n (u16)
//  78  n record entries of 8 bytes: data offset (u32), attributes and
//      category (u8: flags high nibble, category low nibble), unique id (u24)
//  then two zero bytes, the app info block, the sort info block and the
//  records' data, each record running up to the next one's offset (the last
//  to the end of the file). Dates count seconds from 1904-01-01 00:00.
//
// Preference file "Preferences.prf" (no database file can have this name),
// every integer big-endian:
//   0  "QPRF"           4  format version (u16) = 1    6  entry count (u16)
//   8  entries, each:   u8 saved (1 = saved/backed-up, 0 = unsaved), u8 0,
//                       u32 creator, u16 preference id, u16 version,
//                       u16 size, then size bytes of data.
// A missing file means no preferences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define QERN_PALM_API __attribute__((visibility("default")))

struct PdbRecord {
  uint8_t attributes = 0;  // flags in the high nibble, category in the low
  uint32_t uniqueId = 0;   // 24 bits
  std::vector<uint8_t> data;
};

struct PdbDatabase {
  std::string name;  // at most 31 characters
  uint16_t attributes = 0;
  uint16_t version = 0;
  uint32_t creationDate = 0;
  uint32_t modificationDate = 0;
  uint32_t backupDate = 0;
  uint32_t modificationNumber = 0;
  uint32_t type = 0;
  uint32_t creator = 0;
  uint32_t uniqueIdSeed = 0;  // the next fresh unique id
  std::vector<uint8_t> appInfo;
  std::vector<uint8_t> sortInfo;
  std::vector<PdbRecord> records;
};

constexpr size_t PDB_HEADER_SIZE = 78;
constexpr size_t PDB_RECORD_ENTRY_SIZE = 8;
constexpr size_t PDB_NAME_SIZE = 32;
constexpr uint32_t PDB_MAX_UNIQUE_ID = 0xFFFFFF;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr uint32_t PALM_EPOCH_OFFSET = 2082844800u;

struct AppPreference {
  bool saved = true;
  uint32_t creator = 0;
  uint16_t id = 0;
  uint16_t version = 0;
  std::vector<uint8_t> data;  // at most 65535 bytes
};

constexpr char PREFERENCE_FILE_NAME[] = "Preferences.prf";

// Decodes a database file; false with the reason when the bytes are not a
// record database this stand-in can hold (every offset and count is checked
// against the buffer). The unique-id counter is raised above every id in use.
QERN_PALM_API bool ParsePdb(const uint8_t* data, size_t size, PdbDatabase* db, std::string* why);
// Encodes a database; the caller keeps names, counts and sizes in range.
QERN_PALM_API std::vector<uint8_t> SerializePdb(const PdbDatabase& db);

QERN_PALM_API bool ParsePreferences(const uint8_t* data, size_t size, std::vector<AppPreference>* prefs,
                                    std::string* why);
QERN_PALM_API std::vector<uint8_t> SerializePreferences(const std::vector<AppPreference>& prefs);

// Whole-file helpers. ReadFileBytes fails with errno text; a missing file
// sets *missing (when given) and fails.
QERN_PALM_API bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* why,
                                 bool* missing = nullptr);
// Replaces the file atomically: temporary file in the same folder, fsync,
// rename over the old one, fsync of the folder.
QERN_PALM_API bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why);

// The file of database `name` in `folder`.
QERN_PALM_API std::string PdbFilePath(const std::string& folder, const std::string& name);
// True when `name` can name a database: 1 to 31 bytes, no control character
// and no '/', so that it always stays a file inside the device folder.
QERN_PALM_API bool ValidDatabaseName(const std::string& name);
// The database names of the "*.pdb" files in `folder`, sorted.
QERN_PALM_API std::vector<std::string> ListDatabaseFiles(const std::string& folder);

QERN_PALM_API bool ReadPdbFile(const std::string& path, PdbDatabase* db, std::string* why, bool* missing = nullptr);
QERN_PALM_API bool ReadPreferenceFile(const std::string& folder, std::vector<AppPreference>* prefs, std::string* why);
QERN_PALM_API bool WritePreferenceFile(const std::string& folder, const std::vector<AppPreference>& prefs,
                                       std::string* why);

// "Qern" <-> 0x5165726E.
QERN_PALM_API uint32_t FourCharCode(const char* text);
QERN_PALM_API std::string FourCharText(uint32_t code);
// Now, in seconds from 1904; and such a date as "2024-05-01 10:00:00" local
// time ("never" for 0).
QERN_PALM_API uint32_t PalmTimeNow();
QERN_PALM_API std::string FormatPalmTime(uint32_t palmTime);
