// What the store's own files share and callers never see.
#pragma once

#include <string>

#include "exchange/manifest.h"

namespace store {

class Engine;

// The parts of a PostgreSQL answers table, by the hash of the identity: each
// loader's inserts spread over their indexes instead of crowding the last
// pages of one. Sixteen keep each part's unique key small up to tens of
// millions of questionnaires.
constexpr int AnswerParts = 16;
// Makes the parts of the partitioned answers table `table` (nothing on SQLite).
bool MakeAnswerParts(Engine& e, const std::string& table, std::string& error);

// The main PC's time, "YYYY-MM-DD hh:mm:ssZ" (UTC).
std::string NowText();
// An ANSI text of `codePage` in UTF-8.
std::string Utf8(const std::string& ansi, int codePage);
// The device as people know it: its name, its Palm user, else its id.
std::string DeviceLabel(const std::string& id, const std::string& palmUser, const std::string& name);
// "hand-over 4 of device 'Anna', file 1 of 2", for the load's line.
std::string HandOverText(const exchange::HandOverManifest& m);

}  // namespace store
