// The string table and the dialog templates against the named ids: every id
// has exactly one name, and every name its text or its dialog.
#include "handheld/base/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "handheld/base/strings.h"
#ifdef QERN_WITH_DIALOG_RESOURCES
#include "handheld/ui/dialogs.h"
#endif

namespace {

struct NamedId {
  const char* name;
  int id;
};

#define QERN_NAMED_ID(name, id) NamedId{#name, id},
constexpr NamedId kTextIds[] = {QERN_TEXT_IDS(QERN_NAMED_ID)};
constexpr NamedId kDialogIds[] = {QERN_DIALOG_IDS(QERN_NAMED_ID)};
#undef QERN_NAMED_ID

// Id -> name, and the names that take an id already named.
template <size_t N>
std::map<int, std::string> ById(const NamedId (&ids)[N], std::vector<std::string>& sharing) {
  std::map<int, std::string> byId;
  for (const NamedId& n : ids) {
    auto [it, added] = byId.emplace(n.id, n.name);
    if (!added) sharing.push_back(it->second + " and " + n.name + " are both " + std::to_string(n.id));
  }
  return byId;
}

// The two tables side by side: every id that one of them lacks.
std::vector<std::string> Unmatched(const std::map<int, std::string>& named, const std::vector<int>& present,
                                   const char* what) {
  std::vector<std::string> unmatched;
  for (int id : present)
    if (!named.count(id)) unmatched.push_back(std::to_string(id) + " has no name");
  for (const auto& [id, name] : named)
    if (std::find(present.begin(), present.end(), id) == present.end())
      unmatched.push_back(name + " (" + std::to_string(id) + ") has no " + what);
  return unmatched;
}

TEST(IdsTest, EveryTextOfTheStringTableHasExactlyOneName) {
  std::vector<std::string> sharing;
  const auto named = ById(kTextIds, sharing);
  EXPECT_EQ(sharing, std::vector<std::string>{});
  EXPECT_EQ(Unmatched(named, ResourceStringIds(), "text"), std::vector<std::string>{});
}

TEST(IdsTest, EveryDialogHasExactlyOneName) {
  std::vector<std::string> sharing;
  const auto named = ById(kDialogIds, sharing);
  EXPECT_EQ(sharing, std::vector<std::string>{});
#ifdef QERN_WITH_DIALOG_RESOURCES
  std::vector<int> templates;
  for (const DialogTemplate& t : DialogResources()) templates.push_back(t.id);
  EXPECT_EQ(Unmatched(named, templates, "dialog template"), std::vector<std::string>{});
#endif
}

}  // namespace
