// What the supervisor's pages are made of: escaped text, the page frame with
// its style sheet, tables, and bar charts drawn as SVG.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace web {

// Text for HTML content and attribute values.
std::string Escape(const std::string& text);
// A value for a URL's query.
std::string UrlEncode(const std::string& text);
// A CSV field, quoted when it needs to be; a field that a spreadsheet would
// take for a formula is prefixed with a quote.
std::string CsvField(const std::string& text);

struct Nav {
  std::string user, role, csrf;  // empty user: not signed in
};
// A whole page: title, navigation, the body (already HTML).
std::string Page(const std::string& title, const Nav& nav, const std::string& body);

// A table of rows of HTML cells (the header escaped here, the cells not).
std::string Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<std::string>& rowClasses = {});

// A bar chart of (label, value), one bar per pair, in the order given.
std::string BarChart(const std::vector<std::pair<std::string, int64_t>>& bars, const std::string& title);

}  // namespace web
