// The pieces the supervisor's pages are made of: escaped text, the page
// frame and its style sheet, tables and SVG bar charts.
#include "desktop/web/html.h"

#include <algorithm>
#include <cstdio>

namespace web {

// One pass over the bytes, so the ampersand of an entity just written is not escaped again. Both
// kinds of quotes are replaced, so the result fits an attribute quoted either way. UTF-8 bytes
// pass unchanged.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  return out;
}

// Bytes are taken as unsigned: a letter outside ASCII has bytes above 127, which as signed chars
// would be negative and print as more than two digits. The UTF-8 bytes C3 A9 become %C3%A9. The
// result needs no escaping in HTML.
std::string UrlEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string CsvField(const std::string& text) {
  std::string v = text;
  // The prefix goes in before the check for quoting, so a field can get both. A negative number is
  // prefixed too: -5 becomes '-5.
  if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@')) v.insert(v.begin(), '\'');
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {

const char* const Style = R"(
body{font-family:"DejaVu Sans",sans-serif;margin:0;color:#222;background:#f7f7f5}
header{background:#28405a;color:#fff;padding:8px 16px;display:flex;gap:16px;align-items:center;flex-wrap:wrap}
header a{color:#fff;text-decoration:none}header .who{margin-left:auto}
header form{display:inline;margin:0}header button{background:none;border:1px solid #fff;color:#fff;cursor:pointer}
main{padding:12px 16px}h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.4em}
table{border-collapse:collapse;background:#fff;margin:6px 0}
th,td{border:1px solid #ccc;padding:3px 8px;text-align:left;vertical-align:top}
th{background:#e8ecf0}td.n{text-align:right}
tr.silent td{background:#fde2e0}tr.rejected td{background:#fde2e0}tr.approved td{background:#e2f5e0}
.note{color:#666}.error{color:#a00;font-weight:bold}.count{font-size:1.3em;font-weight:bold}
svg .bar{fill:#4a7bab}svg text{font-size:10px;fill:#333}
form.review textarea{width:32em;height:4em}
)";

}  // namespace

// Escapes the title and the fields of `nav` but takes `body` as it is, so the caller must have
// escaped the texts in it. With an empty nav.user the links and the sign-out form are left out, as
// on the sign-in page.
std::string Page(const std::string& title, const Nav& nav, const std::string& body) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Escape(title) +
                    " - QERN</title><style>" + Style + "</style></head><body><header><strong>QERN supervisor</strong>";
  if (!nav.user.empty()) {
    out +=
        "<a href=\"/overview\">Overview</a><a href=\"/questionnaires\">Questionnaires</a>"
        "<a href=\"/flags\">Flags</a><a href=\"/rejected\">Rejected</a><a href=\"/loads\">Loads</a>"
        "<a href=\"/reconciliation\">Reconciliation</a><span class=\"who\">" +
        Escape(nav.user) + " (" + Escape(nav.role) +
        ")</span><form method=\"post\" action=\"/logout\"><input type=\"hidden\" name=\"csrf\" value=\"" +
        Escape(nav.csrf) + "\"><button type=\"submit\" id=\"signout\">Sign out</button></form>";
  }
  out += "</header><main><h1>" + Escape(title) + "</h1>" + body + "</main></body></html>\n";
  return out;
}

std::string Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<std::string>& rowClasses) {
  std::string out = "<table><tr>";
  for (const std::string& h : header) out += "<th>" + Escape(h) + "</th>";
  out += "</tr>";
  for (size_t i = 0; i < rows.size(); ++i) {
    // rowClasses may be shorter than rows or hold empty texts; such rows get no class. A class is
    // written unescaped, so it must be a plain word.
    out += i < rowClasses.size() && !rowClasses[i].empty() ? "<tr class=\"" + rowClasses[i] + "\">" : "<tr>";
    for (const std::string& c : rows[i]) out += "<td>" + c + "</td>";
    out += "</tr>";
  }
  return out + "</table>";
}

std::string BarChart(const std::vector<std::pair<std::string, int64_t>>& bars, const std::string& title) {
  if (bars.empty()) return "<p class=\"note\">No questionnaires yet.</p>";
  // Starting at 1 keeps the division below from dividing by zero when the values are all 0.
  int64_t most = 1;
  for (const auto& b : bars) most = std::max(most, b.second);
  // Above 60 bars the width drops from 18 to 6: 60 bars need 40 + 60 * 22 + 10 = 1370 pixels, 61
  // bars 40 + 61 * 10 + 10 = 660.
  const int barWidth = bars.size() > 60 ? 6 : 18, gap = 4, height = 160, left = 40, bottom = 40;
  const int width = left + static_cast<int>(bars.size()) * (barWidth + gap) + 10;
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" + std::to_string(width) +
                    "\" height=\"" + std::to_string(height + bottom) + "\"><title>" + Escape(title) + "</title>";
  out += "<text x=\"2\" y=\"10\">" + std::to_string(most) + "</text><text x=\"2\" y=\"" + std::to_string(height) +
         "\">0</text><line x1=\"" + std::to_string(left - 2) + "\" y1=\"" + std::to_string(height) + "\" x2=\"" +
         std::to_string(width) + "\" y2=\"" + std::to_string(height) + "\" stroke=\"#999\"/>";
  for (size_t i = 0; i < bars.size(); ++i) {
    const int x = left + static_cast<int>(i) * (barWidth + gap);
    // The tallest bar is 148 high, leaving 12 at the top for the figure of the maximum. With
    // `most` at 200, a value of 50 gives 50 * 148 / 200 = 37, drawn from y = 123 down to 160.
    const int h = static_cast<int>(bars[i].second * (height - 12) / most);
    out += "<rect class=\"bar\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(height - h) + "\" width=\"" +
           std::to_string(barWidth) + "\" height=\"" + std::to_string(h) + "\"><title>" + Escape(bars[i].first) + ": " +
           std::to_string(bars[i].second) + "</title></rect>";
    // Above 31 bars one in seven gets a label, so that they do not overlap. A label of 10 or more
    // characters loses its first 5: 2024-03-15 shows as 03-15, while "(no date)", 9 long, stays
    // whole.
    if (bars.size() <= 31 || i % 7 == 0)
      out += "<text transform=\"translate(" + std::to_string(x + barWidth / 2) + "," + std::to_string(height + 4) +
             ") rotate(60)\">" + Escape(bars[i].first.size() >= 10 ? bars[i].first.substr(5) : bars[i].first) +
             "</text>";
  }
  return out + "</svg>";
}

}  // namespace web
