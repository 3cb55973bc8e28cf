// A device folder, a base folder with the conduit's log, and the files the
// main PC leaves, for tests that call the conduit's operations directly.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "conduit/conduit.h"
#include "conduit/records/records.h"
#include "conduit/testing/handheld_app.h"
#include "conduit/tests/conduit_testing.h"
#include "exchange/classifier_writer.h"
#include "exchange/definitions.h"
#include "exchange/primitives.h"
#include "exchange/template_writer.h"
#include "exchange/testing/definition_parts.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/temp_folder.h"
#include "platform/palm/pdb.h"
#include "platform/palm/sync.h"

// Packed fields are compared through a copy: the assertions bind references.
template <class T>
T V(T value) {
  return value;
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Copies the bytes, as reading one type through a pointer to the other would be undefined
// behaviour; 0x40E00000 gives 7.0f.
inline float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

inline uint32_t BitsOf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Each test gets its own temporary tree: device/ holds the emulated handheld's files and base/ the
// conduit's folders for the user. The selected device, the base folder, the log and the classifier
// table live outside the fixture, so SetUp and TearDown reset them between tests in one process. A
// test prepares the handheld unregistered, calls Register, runs an operation, and calls Unregister
// before using the handheld helpers again.
class ConduitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    device_ = root_ + "/device";
    base_ = root_ + "/base/";
    // Both folders depend on base_ and user_, so base_ has to be set first. File names are
    // appended to the results directly, without a separator.
    toPalm_ = ToPalmFolderOf(base_, user_);
    fromPalm_ = FromPalmFolderOf(base_, user_);
    std::filesystem::create_directories(device_);
    std::filesystem::create_directories(toPalm_);
    std::filesystem::create_directories(fromPalm_);
    SetConduitBaseFolder(base_);
    EmptyRunClassifierTable();
  }
  void TearDown() override {
    // Failures are cleared first, as one still set could make Unregister fail the test. The log is
    // closed while its folder still exists: temp_ is destroyed only after TearDown.
    SyncClearFailures();
    Unregister();
    CloseConduitLog();
    SyncSetDeviceFolder(nullptr);
  }

  // The conduit's session with the device; the handheld application's
  // helpers (handheld_app.h) run only while it is not registered.
  void Register() {
    ASSERT_EQ(SyncSetDeviceFolder(device_.c_str()), 0);
    ASSERT_EQ(SyncRegister(&conduit_), 0);
    // Reached only when both calls succeeded, as ASSERT returns from the method; otherwise
    // Unregister has nothing to undo.
    registered_ = true;
  }
  void Unregister() {
    if (registered_) {
      EXPECT_EQ(SyncUnregister(conduit_), 0);
    }
    // Cleared even if unregistering failed, so TearDown can call this again after the test's own
    // call without a second attempt.
    registered_ = false;
  }

  std::string Log() { return ReadHostFile(ConduitLogPath()); }
  void ClearLog() {
    // Closing comes first: a file deleted while open would go on receiving the messages, and Log
    // would not find them.
    CloseConduitLog();
    std::filesystem::remove(ConduitLogPath());
  }

  bool Exists(const std::string& database) { return std::filesystem::exists(PdbFilePath(device_, database)); }
  // A missing database fails the test here and in Records, so its absence has to be checked with
  // Exists.
  PdbDatabase Database(const std::string& name) {
    PdbDatabase db;
    std::string why;
    EXPECT_TRUE(ReadPdbFile(PdbFilePath(device_, name), &db, &why)) << name << ": " << why;
    return db;
  }
  size_t Records(const std::string& name) { return Database(name).records.size(); }

  std::string WriteTemplate(const exchange::TemplateDefinition& t, const std::string& file) {
    std::string path = toPalm_ + file;
    EXPECT_TRUE(exchange::WriteTemplateFile(path, t)) << path;
    return path;
  }
  std::string WriteClassifier(const exchange::ClassifierDefinition& c, const std::string& file) {
    std::string path = toPalm_ + file;
    EXPECT_TRUE(exchange::WriteClassifierFile(path, c)) << path;
    return path;
  }

  ScopedTempFolder temp_{"conduit"};
  std::string root_, device_, base_, toPalm_, fromPalm_;
  // Both exchange folders are derived from this name, and array names in the result files carry it
  // as a prefix, as in Ann_Morning.
  std::string user_ = "Ann";
  uint32_t conduit_ = 0;
  bool registered_ = false;
};

// Definitions of the main PC's files.
namespace def {

using testdefs::Alt;
using testdefs::Interval;

inline exchange::QuestionDefinition Question(uint8_t type, const std::string& text, const std::string& comment = "") {
  return testdefs::QuestionDef(type, text, "", comment);
}

inline exchange::QuestionDefinition Choice(uint8_t type, const std::string& text,
                                           std::vector<exchange::AlternativeDefinition> alts) {
  exchange::QuestionDefinition q = Question(type, text);
  q.alternatives = std::move(alts);
  return q;
}

// Type 7 with codes 1 and 2, the same codes the handheld's yes/no answers carry.
inline exchange::QuestionDefinition YesNo(const std::string& text) {
  return Choice(7, text, {Alt(1, "Yes"), Alt(2, "No")});
}

inline exchange::QuestionDefinition ClassifierQuestion(const std::string& text, const std::string& classifier) {
  exchange::QuestionDefinition q = Question(20, text);
  q.classifier = classifier;
  return q;
}

inline exchange::TemplateDefinition Template(const std::string& user, const std::string& name,
                                             std::vector<exchange::QuestionDefinition> questions,
                                             std::vector<exchange::RuleDefinition> rules = {}) {
  exchange::TemplateDefinition t;
  t.palmUser = user;
  t.name = name;
  t.questions = std::move(questions);
  t.rules = std::move(rules);
  return t;
}

inline exchange::ClassifierDefinition Classifier(const std::string& name,
                                                 std::vector<exchange::ClassifierEntryDefinition> entries) {
  exchange::ClassifierDefinition c;
  c.name = name;
  c.entries = std::move(entries);
  return c;
}

}  // namespace def
