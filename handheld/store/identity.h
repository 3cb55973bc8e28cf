// Who hands the questionnaires over, and with which template: the device's
// random id and the number of its next hand-over, and per imported template
// the hash of its plain form (the main PC's name of the template's version).
// Tables of ours, made at open beside the creation script's:
//   DEVICE_IDENTITY (DEVICE_ID VARCHAR(32), NEXT_SEQUENCE INTEGER)   one row
//   TEMPLATE_IDENTITY (PASS_KOD SMALLINT, CONTENT_HASH VARCHAR(64))  one row per template
// The id is mirrored in the registry (DeviceId) for the tools that read the
// device without its database.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class DbConnection;

struct DeviceIdentity {
  std::string id;            // 32 lowercase hexadecimal digits
  int32_t nextSequence = 1;  // the number the next hand-over takes
};

// Creates the tables when missing; false when they cannot be made (nothing shown).
bool EnsureIdentityTables(DbConnection& connection);
// The database's identity; a database without one gets one now (a new
// random id, hand-overs from 1). False when it can be neither read nor made.
bool ReadDeviceIdentity(DbConnection& connection, DeviceIdentity& identity);
// The same on a connection of its own (the start-up check).
bool EnsureDeviceIdentity();
// Inside the caller's transaction: hand-over `used` has been made.
bool AdvanceHandOverSequence(DbConnection& connection, int32_t used);
// 32 lowercase hexadecimal digits of 128 random bits.
std::string NewDeviceId();

// The template's plain-form hash, recorded by the import in its transaction.
bool RecordTemplateHash(DbConnection& connection, int32_t templateKod, const std::string& sha256);
// Every recorded hash by template KOD (none for a template imported before
// the hashes were kept).
bool ReadTemplateHashes(DbConnection& connection, std::map<int32_t, std::string>& hashes);
