#include "desktop/export/export.h"

#include <readstat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "desktop/store/variable_names.h"
#include "platform/device/durable_file.h"

namespace exporter {

namespace {

using store::Value;

struct LabelSet {
  std::string name;
  std::vector<std::pair<int32_t, std::string>> values;
};

struct Variable {
  enum class Kind { Integer, Real, String };
  std::string name, label;
  std::vector<std::string> earlier;  // its names under the version's earlier namings
  Kind kind = Kind::String;
  int source = -1;      // -1..-5: the provenance; -6 and below the hand-over fields; else the store column's place
  bool choice = false;  // a multiple-choice alternative: 1 chosen, 0 not, missing unanswered
  int32_t choiceCode = 0;
  int labels = -1;   // index into the label sets
  size_t width = 1;  // strings: bytes
};

// The text cut to at most `bytes` bytes without splitting a UTF-8 character.
std::string Cut(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// The sources of the variables that are not answers beyond the first five.
constexpr int HandOverSource = -6;  // HandOverSource - field: a store::HandOverField
constexpr int TemplateVersionSource = -100;

// The whole model of one export: variables and value labels, and how a row
// of the store becomes the cells of a row.
struct Model {
  std::vector<Variable> variables;
  std::vector<LabelSet> labelSets;
  std::vector<std::string> columns;  // what the store is asked for
  int64_t versionId = 0;

  std::vector<Value> Cells(const store::QuestionnaireRow& row) const {
    std::vector<Value> cells;
    cells.reserve(variables.size());
    // The chosen codes of each multiple-choice answer, read once per row.
    std::vector<std::vector<int32_t>> chosen(row.answers.size());
    std::vector<bool> parsed(row.answers.size(), false);
    for (const Variable& v : variables) {
      if (v.source == TemplateVersionSource) {
        cells.push_back(Value::Int(versionId));
        continue;
      }
      if (v.source <= HandOverSource) {
        cells.push_back(row.handover[static_cast<size_t>(HandOverSource - v.source)]);
        continue;
      }
      if (v.source < 0) {
        const std::string* texts[] = {&row.file, &row.palmUser, &row.arrayName, &row.firstStored, &row.lastStored};
        const std::string& t = *texts[-v.source - 1];
        cells.push_back(t.empty() ? Value::Null() : Value::Text(t));
        continue;
      }
      const Value& a = row.answers[static_cast<size_t>(v.source)];
      if (v.choice) {
        if (a.IsNull()) {
          cells.push_back(Value::Null());
          continue;
        }
        const size_t k = static_cast<size_t>(v.source);
        if (!parsed[k]) {
          const char* p = a.text.c_str();
          for (char* end = nullptr;; p = end) {
            long c = std::strtol(p, &end, 10);
            if (end == p) break;
            chosen[k].push_back(static_cast<int32_t>(c));
          }
          parsed[k] = true;
        }
        const bool in = std::find(chosen[k].begin(), chosen[k].end(), v.choiceCode) != chosen[k].end();
        cells.push_back(Value::Int(in ? 1 : 0));
        continue;
      }
      cells.push_back(a);
    }
    return cells;
  }
};

bool BuildModel(store::SurveyStore& s, store::TemplateVersion& version, Model& m, std::string& error) {
  if (!s.Questions(version, error)) return false;
  // Label sets by name: one set serves every variable with the same labels
  // under that name; other labels under a taken name get a name of their own.
  std::map<std::string, int> shared;
  auto labelSet = [&](const std::string& wanted, std::vector<std::pair<int32_t, std::string>> values) {
    std::string name = wanted;
    for (int n = 2;; ++n) {
      auto found = shared.find(name);
      if (found == shared.end()) break;
      if (m.labelSets[static_cast<size_t>(found->second)].values == values) return found->second;
      const std::string suffix = "_" + std::to_string(n);
      name = Cut(wanted, 32 - suffix.size()) + suffix;
    }
    m.labelSets.push_back({name, std::move(values)});
    return shared[name] = static_cast<int>(m.labelSets.size()) - 1;
  };
  const char* provenance[][2] = {{"file", "Array file"},
                                 {"palm_user", "Palm user"},
                                 {"array", "Array"},
                                 {"first_stored", "First stored"},
                                 {"last_stored", "Last stored"}};
  for (int i = 0; i < 5; ++i) {
    Variable v;
    v.name = provenance[i][0];
    v.label = provenance[i][1];
    v.source = -i - 1;
    m.variables.push_back(v);
  }
  // Which questionnaire, version, device and hand-over, and the interview's timings.
  m.versionId = version.number;  // as report and --template NAME@N number it
  struct {
    const char* name;
    const char* label;
    int source;
    Variable::Kind kind;
    size_t width;  // strings; 0: the longest stored
  } const handover[] = {
      {"questionnaire_id", "Questionnaire (record hash)", HandOverSource - store::RecordHashField,
       Variable::Kind::String, 64},
      {"template_version", "Template version", TemplateVersionSource, Variable::Kind::Integer, 0},
      {"device", "Device", HandOverSource - store::DeviceField, Variable::Kind::String, 32},
      {"device_name", "Device name or Palm user", HandOverSource - store::DeviceNameField, Variable::Kind::String, 0},
      {"handover", "Hand-over", HandOverSource - store::SequenceField, Variable::Kind::Integer, 0},
      {"status", "Status", HandOverSource - store::StatusField, Variable::Kind::String, 7},
      {"ignored_rules", "Rules whose errors were ignored", HandOverSource - store::IgnoredRulesField,
       Variable::Kind::String, 0},
      {"interview_start", "Interview start (device clock)", HandOverSource - store::InterviewStartField,
       Variable::Kind::String, 19},
      {"interview_end", "Interview end (device clock)", HandOverSource - store::InterviewEndField,
       Variable::Kind::String, 19},
      {"duration", "Interview duration (active seconds)", HandOverSource - store::DurationField,
       Variable::Kind::Integer, 0},
      {"loaded_at", "Loaded at (UTC)", HandOverSource - store::LoadedAtField, Variable::Kind::String, 20},
  };
  for (const auto& h : handover) {
    Variable v;
    v.name = h.name;
    v.label = h.label;
    v.source = h.source;
    v.kind = h.kind;
    v.width = h.width;
    m.variables.push_back(v);
  }
  for (const store::StoredQuestion& q : version.questions) {
    const int source = static_cast<int>(m.columns.size());
    m.columns.push_back(q.column);
    Variable v;
    v.name = q.column;
    v.earlier = q.earlierColumns;
    v.label = q.text;
    v.source = source;
    const uint8_t type = q.IsClassifier() ? exchange::TypeCode(exchange::QuestionType::Classifier) : q.type;
    switch (static_cast<exchange::QuestionType>(type)) {
      case exchange::QuestionType::SingleChoice: {
        std::vector<std::pair<int32_t, std::string>> values;
        for (const store::StoredAlternative& a : q.alternatives) values.push_back({a.code, a.name});
        v.kind = Variable::Kind::Integer;
        v.labels = labelSet(q.column, values);
        m.variables.push_back(v);
        break;
      }
      case exchange::QuestionType::YesNo:
      case exchange::QuestionType::YesNoDontKnow:
        v.kind = Variable::Kind::Integer;
        v.labels = exchange::IsType(type, exchange::QuestionType::YesNo)
                       ? labelSet("yesno", {{1, "Yes"}, {2, "No"}})
                       : labelSet("yesnodk", {{1, "Yes"}, {2, "No"}, {3, "Don't know"}});
        m.variables.push_back(v);
        break;
      case exchange::QuestionType::Text: m.variables.push_back(v); break;
      case exchange::QuestionType::Real:
        v.kind = Variable::Kind::Real;
        m.variables.push_back(v);
        break;
      case exchange::QuestionType::MultipleChoice:
        for (const store::StoredAlternative& a : q.alternatives) {
          Variable c = v;
          c.name = store::ChoiceVariableName(q.column, a.code);
          c.earlier.clear();
          for (const std::string& earlier : q.earlierColumns)
            c.earlier.push_back(store::ChoiceVariableName(earlier, a.code));
          c.label = q.text + ": " + a.name;
          c.kind = Variable::Kind::Integer;
          c.choice = true;
          c.choiceCode = a.code;
          c.labels = labelSet("chosen", {{0, "Not chosen"}, {1, "Chosen"}});
          m.variables.push_back(c);
        }
        break;
      case exchange::QuestionType::Integer:
        v.kind = Variable::Kind::Real;  // a whole number, but any 32-bit one: Stata's long cannot hold them all
        m.variables.push_back(v);
        break;
      default: {
        v.kind = Variable::Kind::Integer;
        if (q.IsClassifier()) {
          std::vector<store::StoredAlternative> values;
          if (!s.ClassifierValues(q.classifier, values, error)) return false;
          std::vector<std::pair<int32_t, std::string>> labels;
          for (const store::StoredAlternative& a : values) labels.push_back({a.code, a.name});
          // A label set's name must be a valid name: the classifier's may not be.
          std::string name = Cut("c_" + q.classifier, 32);
          for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
          if (!labels.empty()) v.labels = labelSet(name, labels);
        }
        m.variables.push_back(v);
      }
    }
    if (!q.commentColumn.empty()) {
      Variable c;
      c.name = q.commentColumn;
      for (const std::string& earlier : q.earlierColumns) c.earlier.push_back(store::CommentVariableName(earlier));
      c.label = q.text + " (comment)";
      c.source = static_cast<int>(m.columns.size());
      m.columns.push_back(q.commentColumn);
      m.variables.push_back(c);
    }
  }
  // String widths: the longest value stored.
  for (Variable& v : m.variables) {
    if (v.kind != Variable::Kind::String) continue;
    int64_t bytes = 0;
    if (v.source <= HandOverSource) {
      if (v.width > 1) continue;  // known
      const bool name = v.source == HandOverSource - store::DeviceNameField;
      const std::string sql =
          name ? "SELECT max(" + s.engine().ByteLength("coalesce(device_name, palm_user)") + ") FROM handovers"
               : "SELECT max(" + s.engine().ByteLength("ignored_rules") + ") FROM handover_questionnaires";
      if (!s.engine().Query(
              sql, {},
              [&](const store::Row& r) {
                bytes = r[0].AsInt();
                return false;
              },
              error))
        return false;
    } else if (v.source >= 0) {
      if (!s.LongestText(version, m.columns[static_cast<size_t>(v.source)], bytes, error)) return false;
    } else {
      const char* column[] = {"file", "palm_user", "array_name", "first_stored", "last_stored"};
      const int k = -v.source - 1;
      std::string sql = "SELECT max(" + s.engine().ByteLength(column[k]) + ") FROM ";
      std::vector<Value> parameters;
      if (k < 3) {
        sql += "loads WHERE template_id = ?";
        parameters.push_back(Value::Int(version.id));
      } else {
        sql += store::QuoteIdentifier(version.answersTable);
      }
      if (!s.engine().Query(
              sql, parameters,
              [&](const store::Row& r) {
                bytes = r[0].AsInt();
                return false;
              },
              error))
        return false;
    }
    v.width = static_cast<size_t>(std::max<int64_t>(bytes, 1));
  }
  return true;
}

class Writer {
 public:
  virtual ~Writer() = default;
  virtual bool Begin(const Model& m, int64_t rows, std::string& error) = 0;
  virtual bool Row(const std::vector<Value>& cells, std::string& error) = 0;
  virtual bool End(std::string& error) = 0;
};

std::string NumberText(const Value& v) {
  return v.kind == Value::Kind::Integer ? std::to_string(v.integer) : store::FormatReal(v.real);
}

// A text a spreadsheet opening the CSV would read as a formula (or, after a
// tab or CR, could): "=HYPERLINK(...)" must stay a text.
bool LooksLikeFormula(const std::string& text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
}

class CsvWriter : public Writer {
 public:
  CsvWriter(FILE* f, bool raw) : f_(f), raw_(raw) {}
  bool Begin(const Model& m, int64_t, std::string& error) override {
    std::vector<Value> names;
    for (const Variable& v : m.variables) names.push_back(Value::Text(v.name));
    return Row(names, error);
  }
  bool Row(const std::vector<Value>& cells, std::string& error) override {
    line_.clear();
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) line_ += ',';
      const Value& c = cells[i];
      if (c.IsNull()) continue;
      if (c.kind != Value::Kind::Text) {
        line_ += NumberText(c);
        continue;
      }
      const bool guarded = !raw_ && LooksLikeFormula(c.text);
      if (c.text.find_first_of(",\"\r\n") == std::string::npos) {
        if (guarded) line_ += '\'';
        line_ += c.text;
        continue;
      }
      line_ += '"';
      if (guarded) line_ += '\'';
      for (char ch : c.text) {
        if (ch == '"') line_ += '"';
        line_ += ch;
      }
      line_ += '"';
    }
    line_ += "\r\n";
    if (std::fwrite(line_.data(), 1, line_.size(), f_) != line_.size()) {
      error = "cannot write the file";
      return false;
    }
    return true;
  }
  bool End(std::string&) override { return true; }

 private:
  FILE* f_;
  const bool raw_;
  std::string line_;
};

ssize_t WriteBytes(const void* data, size_t len, void* ctx) {
  return static_cast<ssize_t>(std::fwrite(data, 1, len, static_cast<FILE*>(ctx)));
}

class ReadstatWriter : public Writer {
 public:
  ReadstatWriter(FILE* f, bool stata) : f_(f), stata_(stata), w_(readstat_writer_init()) {
    readstat_set_data_writer(w_, &WriteBytes);
  }
  ~ReadstatWriter() override { readstat_writer_free(w_); }

  bool Begin(const Model& m, int64_t rows, std::string& error) override {
    // Stata 14 and later (format 118) and SPSS both keep UTF-8.
    std::vector<readstat_label_set_t*> sets;
    for (const LabelSet& l : m.labelSets) {
      readstat_label_set_t* set =
          readstat_add_label_set(w_, stata_ ? READSTAT_TYPE_INT32 : READSTAT_TYPE_DOUBLE, l.name.c_str());
      for (const auto& [code, text] : l.values) {
        const std::string label = Cut(text, stata_ ? 32000 : 120);
        if (stata_)
          readstat_label_int32_value(set, code, label.c_str());
        else
          readstat_label_double_value(set, code, label.c_str());
      }
      sets.push_back(set);
    }
    for (const Variable& v : m.variables) {
      readstat_type_t type = READSTAT_TYPE_STRING;
      size_t width = 0;
      if (v.kind == Variable::Kind::Integer)
        type = stata_ ? READSTAT_TYPE_INT32 : READSTAT_TYPE_DOUBLE;
      else if (v.kind == Variable::Kind::Real)
        type = READSTAT_TYPE_DOUBLE;
      else
        width = std::min<size_t>(v.width, stata_ ? 2045 : 32767);
      readstat_variable_t* variable = readstat_add_variable(w_, v.name.c_str(), type, width);
      readstat_variable_set_label(variable, Cut(v.label, stata_ ? 80 : 255).c_str());
      if (v.labels >= 0) readstat_variable_set_label_set(variable, sets[static_cast<size_t>(v.labels)]);
      variables_.push_back(variable);
      widths_.push_back(width);
    }
    if (stata_) readstat_writer_set_file_format_version(w_, 118);
    readstat_error_t e = stata_ ? readstat_begin_writing_dta(w_, f_, static_cast<long>(rows))
                                : readstat_begin_writing_sav(w_, f_, static_cast<long>(rows));
    if (e == READSTAT_OK) e = readstat_validate_metadata(w_);
    for (size_t i = 0; e == READSTAT_OK && i < variables_.size(); ++i) {
      e = readstat_validate_variable(w_, variables_[i]);
      if (e != READSTAT_OK) error = "variable '" + m.variables[i].name + "': ";
    }
    return Check(e, error);
  }

  bool Row(const std::vector<Value>& cells, std::string& error) override {
    readstat_error_t e = readstat_begin_row(w_);
    for (size_t i = 0; e == READSTAT_OK && i < cells.size(); ++i) {
      const Value& c = cells[i];
      readstat_variable_t* v = variables_[i];
      if (c.IsNull()) {
        e = readstat_insert_missing_value(w_, v);
      } else if (readstat_variable_get_type(v) == READSTAT_TYPE_STRING) {
        e = readstat_insert_string_value(w_, v,
                                         Cut(c.kind == Value::Kind::Text ? c.text : NumberText(c), widths_[i]).c_str());
      } else if (readstat_variable_get_type(v) == READSTAT_TYPE_INT32) {
        e = readstat_insert_int32_value(w_, v, static_cast<int32_t>(c.AsInt()));
      } else {
        e = readstat_insert_double_value(w_, v, c.AsReal());
      }
    }
    if (e == READSTAT_OK) e = readstat_end_row(w_);
    return Check(e, error);
  }

  bool End(std::string& error) override { return Check(readstat_end_writing(w_), error); }

 private:
  bool Check(readstat_error_t e, std::string& error) {
    if (e == READSTAT_OK) return true;
    error += readstat_error_message(e);
    return false;
  }
  FILE* f_;
  bool stata_;
  readstat_writer_t* w_;
  std::vector<readstat_variable_t*> variables_;
  std::vector<size_t> widths_;
};

class XlsxWriter : public Writer {
 public:
  explicit XlsxWriter(const std::string& path) {
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;  // rows go to the disk as they are written
    book_ = workbook_new_opt(path.c_str(), &options);
  }
  ~XlsxWriter() override {
    if (book_) workbook_close(book_);
  }
  bool Begin(const Model& m, int64_t rows, std::string& error) override {
    if (!book_) {
      error = "cannot make the workbook";
      return false;
    }
    if (rows + 1 > LXW_ROW_MAX || m.variables.size() > LXW_COL_MAX) {
      error = "an Excel sheet holds at most 1048575 questionnaires and 16384 variables";
      return false;
    }
    model_ = &m;
    data_ = workbook_add_worksheet(book_, "data");
    for (size_t i = 0; i < m.variables.size(); ++i)
      worksheet_write_string(data_, 0, static_cast<lxw_col_t>(i), m.variables[i].name.c_str(), nullptr);
    return true;
  }
  bool Row(const std::vector<Value>& cells, std::string& error) override {
    ++row_;
    for (size_t i = 0; i < cells.size(); ++i) {
      const Value& c = cells[i];
      lxw_error e = LXW_NO_ERROR;
      const lxw_col_t col = static_cast<lxw_col_t>(i);
      if (c.IsNull()) continue;
      if (c.kind == Value::Kind::Text)
        e = worksheet_write_string(data_, row_, col, Cut(c.text, 32767).c_str(), nullptr);
      else
        e = worksheet_write_number(data_, row_, col, c.AsReal(), nullptr);
      if (e != LXW_NO_ERROR) {
        error = lxw_strerror(e);
        return false;
      }
    }
    return true;
  }
  bool End(std::string& error) override {
    // The labels on sheets of their own: what each variable is, and what its codes mean.
    lxw_worksheet* variables = workbook_add_worksheet(book_, "variables");
    worksheet_write_string(variables, 0, 0, "variable", nullptr);
    worksheet_write_string(variables, 0, 1, "label", nullptr);
    worksheet_write_string(variables, 0, 2, "value labels", nullptr);
    // A version renamed: what each variable was called before.
    for (const Variable& v : model_->variables)
      if (!v.earlier.empty()) {
        worksheet_write_string(variables, 0, 3, "earlier names", nullptr);
        break;
      }
    for (size_t i = 0; i < model_->variables.size(); ++i) {
      const Variable& v = model_->variables[i];
      const lxw_row_t r = static_cast<lxw_row_t>(i + 1);
      worksheet_write_string(variables, r, 0, v.name.c_str(), nullptr);
      worksheet_write_string(variables, r, 1, Cut(v.label, 32767).c_str(), nullptr);
      if (v.labels >= 0)
        worksheet_write_string(variables, r, 2, model_->labelSets[static_cast<size_t>(v.labels)].name.c_str(), nullptr);
      std::string earlier;
      for (const std::string& e : v.earlier) earlier += (earlier.empty() ? "" : " ") + e;
      if (!earlier.empty()) worksheet_write_string(variables, r, 3, earlier.c_str(), nullptr);
    }
    lxw_worksheet* values = workbook_add_worksheet(book_, "value labels");
    worksheet_write_string(values, 0, 0, "value labels", nullptr);
    worksheet_write_string(values, 0, 1, "value", nullptr);
    worksheet_write_string(values, 0, 2, "label", nullptr);
    lxw_row_t r = 0;
    for (const LabelSet& l : model_->labelSets)
      for (const auto& [code, text] : l.values) {
        ++r;
        worksheet_write_string(values, r, 0, l.name.c_str(), nullptr);
        worksheet_write_number(values, r, 1, code, nullptr);
        worksheet_write_string(values, r, 2, Cut(text, 32767).c_str(), nullptr);
      }
    lxw_error e = workbook_close(book_);
    book_ = nullptr;
    if (e != LXW_NO_ERROR) {
      error = lxw_strerror(e);
      return false;
    }
    return true;
  }

 private:
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* data_ = nullptr;
  const Model* model_ = nullptr;
  lxw_row_t row_ = 0;
};

// Writes `path` in `format` whole or not at all: `fill` gives the writer its
// rows; a failed export leaves no file.
bool WriteWhole(const Model& m, int64_t count, Format format, const std::string& path, const Options& options,
                std::string& error, const std::function<bool(Writer&)>& fill) {
  // Written beside the target, into a temporary of its own that nothing
  // else can have put there, and put in place only when complete.
  DurableFile out;
  if (out.Create(path, error) != DurableFile::Status::Done) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> f(nullptr, &std::fclose);
  std::unique_ptr<Writer> writer;
  if (format == Format::Xlsx) {
    // The workbook opens its file by name when it is closed: the name of
    // this very file, whatever happens to the temporary's name meanwhile.
    writer = std::make_unique<XlsxWriter>("/dev/fd/" + std::to_string(out.fd()));
  } else {
    const int own = ::dup(out.fd());
    f.reset(own < 0 ? nullptr : ::fdopen(own, "wb"));
    if (!f) {
      if (own >= 0) ::close(own);
      error = "cannot write '" + out.temporary() + "'";
      return false;
    }
    if (format == Format::Csv)
      writer = std::make_unique<CsvWriter>(f.get(), options.csvRaw);
    else
      writer = std::make_unique<ReadstatWriter>(f.get(), format == Format::Dta);
  }
  if (!writer->Begin(m, count, error)) return false;
  if (!fill(*writer) || !error.empty()) return false;
  if (!writer->End(error)) return false;
  writer.reset();
  if (f && std::fflush(f.get()) != 0) {
    error = std::string("cannot write '") + out.temporary() + "': " + std::strerror(errno);
    return false;
  }
  f.reset();
  const DurableFile::Status put = out.Commit(true, error);
  if (put == DurableFile::Status::DiskFull) error += " (the disk is full)";
  return put == DurableFile::Status::Done;
}

}  // namespace

bool ParseFormat(const std::string& text, Format& format) {
  const std::pair<const char*, Format> names[] = {
      {"csv", Format::Csv}, {"xlsx", Format::Xlsx}, {"dta", Format::Dta}, {"sav", Format::Sav}};
  for (const auto& [name, f] : names)
    if (text == name) {
      format = f;
      return true;
    }
  return false;
}

bool ExportTemplate(store::SurveyStore& s, store::TemplateVersion& version, Format format, const std::string& path,
                    const std::function<void(int64_t)>& progress, int64_t& rows, std::string& error,
                    const Options& options) {
  rows = 0;
  // The model, the count and every page from one snapshot: loads that commit
  // meanwhile wait for the next export, whatever order their ids are in.
  if (!s.engine().BeginSnapshot(error)) return false;
  struct SnapshotEnd {
    store::Engine& engine;
    ~SnapshotEnd() { engine.Rollback(); }
  } snapshotEnd{s.engine()};
  Model m;
  if (!BuildModel(s, version, m, error)) return false;
  int64_t count = 0;
  if (!s.CountQuestionnaires(version, count, error)) return false;

  const bool ok = WriteWhole(m, count, format, path, options, error, [&](Writer& writer) {
    return s.ForEachQuestionnaire(
        version, m.columns,
        [&](const store::QuestionnaireRow& row) {
          if (!writer.Row(m.Cells(row), error)) return false;
          if (++rows % 1000 == 0 && progress) progress(rows);
          return true;
        },
        error);
  });
  if (!ok) return false;
  if (progress) progress(rows);
  return true;
}

bool ExportParadata(store::SurveyStore& s, int64_t versionId, const std::string& path, int64_t& rows,
                    std::string& error, const Options& options) {
  rows = 0;
  if (!s.engine().BeginSnapshot(error)) return false;
  struct SnapshotEnd {
    store::Engine& engine;
    ~SnapshotEnd() { engine.Rollback(); }
  } snapshotEnd{s.engine()};
  using Kind = Variable::Kind;
  const std::pair<const char*, Kind> columns[] = {{"questionnaire_id", Kind::String},
                                                  {"template", Kind::String},
                                                  {"template_version", Kind::Integer},
                                                  {"device", Kind::String},
                                                  {"device_name", Kind::String},
                                                  {"palm_user", Kind::String},
                                                  {"handover", Kind::Integer},
                                                  {"handover_file", Kind::Integer},
                                                  {"position", Kind::Integer},
                                                  {"kod", Kind::Integer},
                                                  {"key", Kind::String},
                                                  {"status", Kind::String},
                                                  {"ignored_rules", Kind::String},
                                                  {"first_stored", Kind::String},
                                                  {"last_stored", Kind::String},
                                                  {"answers", Kind::Integer},
                                                  {"interview_start", Kind::String},
                                                  {"interview_end", Kind::String},
                                                  {"active_seconds", Kind::Integer},
                                                  {"corrections", Kind::Integer},
                                                  {"handover_written", Kind::String},
                                                  {"collected_at", Kind::String},
                                                  {"loaded_at", Kind::String},
                                                  {"file", Kind::String}};
  Model m;
  for (const auto& [name, kind] : columns) {
    Variable v;
    v.name = name;
    v.kind = kind;
    m.variables.push_back(v);
  }
  // The first arrival of each loaded file; device times as the device gave them.
  const std::string from =
      " FROM handover_questionnaires q JOIN handovers h ON h.id = q.handover_id JOIN loads l ON l.id = h.load_id "
      "LEFT JOIN templates t ON t.id = h.template_id WHERE h.state = 'loaded' AND h.id = (SELECT min(x.id) FROM "
      "handovers x WHERE x.load_id = h.load_id AND x.state = 'loaded')" +
      std::string(versionId ? " AND h.template_id = ?" : "");
  const std::vector<Value> parameters = versionId ? std::vector<Value>{Value::Int(versionId)} : std::vector<Value>{};
  int64_t count = 0;
  if (!s.engine().Query(
          "SELECT count(*)" + from, parameters,
          [&](const store::Row& r) {
            count = r[0].AsInt();
            return false;
          },
          error))
    return false;
  return WriteWhole(m, count, Format::Csv, path, options, error, [&](Writer& writer) {
    return s.engine().Query(
        "SELECT q.record_hash, t.name, t.version_number, h.device_id, coalesce(h.device_name, h.palm_user), "
        "h.palm_user, "
        "h.sequence, h.file_number, q.position, q.kod, q.key_text, q.status, q.ignored_rules, q.first_stored, "
        "q.last_stored, q.answer_count, q.interview_start, q.interview_end, q.active_seconds, q.corrections, "
        "h.written, h.collected_at, l.loaded_at, l.file" +
            from + " ORDER BY h.load_id, q.position",
        parameters,
        [&](const store::Row& r) {
          ++rows;
          return writer.Row(r, error);
        },
        error);
  });
}

}  // namespace exporter
