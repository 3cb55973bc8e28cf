// qerndesk report [--db URL] [--json]
//
// What the store holds: questionnaires per template, array, Palm user and
// day. Array files do not carry a questionnaire's rule status, so the report
// cannot count rule errors; it says so.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/store_cli.h"

namespace {

const char* const RuleNote = "rule errors: not known (array files do not carry a questionnaire's rule status)";

}  // namespace

int ReportCommand(int argc, char** argv) {
  std::vector<std::string> flags;
  CommandLine line;
  if (!ParseFlagsAndOptions("report", argc, argv, {"--json"}, {"--db"}, line, flags)) return 2;
  if (!line.inputs.empty()) {
    PrintErrors("report", {"usage: qerndesk report [--db URL] [--json]"});
    return 2;
  }
  std::unique_ptr<store::SurveyStore> s = OpenStoreFor("report", line);
  if (!s) return 1;
  std::string error;
  std::vector<store::ReportLine> lines;
  std::vector<store::TemplateVersion> versions;
  if (!s->ReportLines(lines, error) || !s->Templates(versions, error)) {
    PrintErrors("report", {error});
    return 1;
  }
  if (HasFlag(flags, "--json")) {
    nlohmann::json out;
    out["templates"] = nlohmann::json::array();
    for (store::TemplateVersion& v : versions) {
      int64_t count = 0;
      if (!s->CountQuestionnaires(v, count, error)) {
        PrintErrors("report", {error});
        return 1;
      }
      out["templates"].push_back({{"name", v.name},
                                  {"version", v.number},
                                  {"questions", v.questionCount},
                                  {"registered", v.registeredAt},
                                  {"questionnaires", count}});
    }
    out["groups"] = nlohmann::json::array();
    for (const store::ReportLine& l : lines)
      out["groups"].push_back({{"template", l.templateName},
                               {"array", l.arrayName},
                               {"palmUser", l.palmUser.empty() ? nlohmann::json(nullptr) : nlohmann::json(l.palmUser)},
                               {"day", l.day.empty() ? nlohmann::json(nullptr) : nlohmann::json(l.day)},
                               {"questionnaires", l.questionnaires}});
    out["ruleErrors"] = nullptr;
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
  }
  for (store::TemplateVersion& v : versions) {
    int64_t count = 0;
    if (!s->CountQuestionnaires(v, count, error)) {
      PrintErrors("report", {error});
      return 1;
    }
    std::printf("template '%s' (version %d, %d questions): %lld questionnaires\n", v.name.c_str(), v.number,
                v.questionCount, static_cast<long long>(count));
  }
  if (!lines.empty())
    std::printf("\n%-24s %-24s %-16s %-10s %s\n", "template", "array", "Palm user", "day", "questionnaires");
  for (const store::ReportLine& l : lines)
    std::printf("%-24s %-24s %-16s %-10s %lld\n", l.templateName.c_str(), l.arrayName.c_str(),
                l.palmUser.empty() ? "-" : l.palmUser.c_str(), l.day.empty() ? "-" : l.day.c_str(),
                static_cast<long long>(l.questionnaires));
  std::printf("\n%s\n", RuleNote);
  return 0;
}
