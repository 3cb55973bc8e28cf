// The codebook of a template: what an analyst hands on with the data. Per
// variable (the export's names, every version pooled as `export` pools them)
// its question, type, valid intervals, alternatives, classifier, jumps in
// words, the rules that name it, its missing codes and its frequencies in the
// store; then the rules with their messages, the versions and what changed
// between them. One model, written as JSON, Markdown or a standalone HTML
// page that prints well.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/store/store.h"

namespace codebook {

struct Options {
  // Every value of a classifier, not only its name and count.
  bool classifierValues = false;
};

// The codebook of `versions` (of one template, oldest first) as JSON.
bool Build(store::SurveyStore& s, const std::vector<store::TemplateVersion*>& versions, const Options& options,
           nlohmann::json& book, std::string& error);

std::string Markdown(const nlohmann::json& book);
std::string Html(const nlohmann::json& book);

}  // namespace codebook
