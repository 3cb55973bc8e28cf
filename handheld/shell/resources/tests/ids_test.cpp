// The string table and the dialog templates against the named ids: every id
// has exactly one name, and every name its text or its dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "handheld/base/ids.h"
#include "handheld/shell/resources/strings.h"
#ifdef QERN_WITH_DIALOG_RESOURCES
#include "handheld/shell/resources/dialogs.h"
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

// The named ids, ascending, and the names that take an id already named.
template <size_t N>
std::vector<int> NamedIds(const NamedId (&ids)[N], std::vector<std::string>& sharing) {
  std::map<int, std::string> byId;
  for (const NamedId& n : ids) {
    auto [it, added] = byId.emplace(n.id, n.name);
    if (!added) sharing.push_back(it->second + " and " + n.name + " are both " + std::to_string(n.id));
  }
  std::vector<int> named;
  for (const auto& [id, name] : byId) named.push_back(id);
  return named;
}

TEST(IdsTest, EveryTextOfTheStringTableHasExactlyOneName) {
  std::vector<std::string> sharing;
  const std::vector<int> named = NamedIds(kTextIds, sharing);
  EXPECT_EQ(sharing, std::vector<std::string>{});
  EXPECT_EQ(ResourceStringIds(), named);  // the table has no text without a name, no name without a text
}

TEST(IdsTest, EveryDialogHasExactlyOneName) {
  std::vector<std::string> sharing;
  const std::vector<int> named = NamedIds(kDialogIds, sharing);
  EXPECT_EQ(sharing, std::vector<std::string>{});
#ifdef QERN_WITH_DIALOG_RESOURCES
  std::vector<int> templates;
  for (const DialogTemplate& t : DialogResources()) templates.push_back(t.id);
  std::sort(templates.begin(), templates.end());
  EXPECT_EQ(templates, named);
#endif
}

}  // namespace
