// The survey store's report: one line per template version and device.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "desktop/store/store.h"
#include "desktop/store/store_internal.h"
#include "desktop/store/summaries.h"
#include "desktop/store/variable_names.h"
#include "exchange/array_format.h"
#include "exchange/array_reader.h"
#include "exchange/format.h"
#include "exchange/record_hash.h"
#include "exchange/template_writer.h"
#include "platform/device/device.h"
#include "platform/text/text.h"
namespace store {

// Counts the stored questionnaires for the report with one grouped query per template version, run
// on that version's own answers table joined to its loads. Lines follow the order Templates gives
// the versions, then array, Palm user and day. On a false return, lines may already hold the
// versions counted before the failure.
bool SurveyStore::ReportLines(std::vector<ReportLine>& lines, std::string& error) {
  lines.clear();
  std::vector<TemplateVersion> versions;
  if (!Templates(versions, error)) return false;
  for (const TemplateVersion& v : versions) {
    // The day is the first ten characters of first_stored, so two values starting with 2024-05-01
    // share a line. A version without answers forms no group and adds no line.
    if (!engine_->Query(
            "SELECT l.array_name, l.palm_user, substr(a.first_stored, 1, 10), count(*) FROM " +
                QuoteIdentifier(v.answersTable) +
                " a JOIN loads l ON l.id = a.load_id GROUP BY l.array_name, l.palm_user, "
                "substr(a.first_stored, 1, 10) ORDER BY 1, 2, 3",
            {},
            [&](const Row& r) {
              lines.push_back({v.name, r[0].text, r[1].text, r[2].text, r[3].AsInt()});
              return true;
            },
            error))
      return false;
  }
  return true;
}

}  // namespace store
