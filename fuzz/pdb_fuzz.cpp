// Palm database files and the preference file of the emulated handheld, as
// the Sync Manager stand-in reads them from its device folder. What parses
// is written again, and what the writer makes must parse.
#include <cstdlib>

#include "platform/palm/pdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  PdbDatabase db;
  if (ParsePdb(data, size, &db, &why)) {
    std::vector<uint8_t> bytes = SerializePdb(db);
    PdbDatabase again;
    if (!ParsePdb(bytes.data(), bytes.size(), &again, &why)) std::abort();
  }
  std::vector<AppPreference> prefs;
  if (ParsePreferences(data, size, &prefs, &why)) {
    std::vector<uint8_t> bytes = SerializePreferences(prefs);
    std::vector<AppPreference> again;
    if (!ParsePreferences(bytes.data(), bytes.size(), &again, &why)) std::abort();
  }
  return 0;
}
