// libqernpalm.so as the HotSync Manager sees it: exactly four exports, and
// their answers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "platform/device/testing/program.h"
#include "platform/palm/sync.h"

namespace {

// Loads the built library at run time and calls its exports through pointers looked up by name.
// SetUp has to find three of the functions before a test body runs; if it fails, the body is
// skipped but TearDown still runs. The tests compare the library's symbol table with the expected
// set, then check the returned values, the exact bytes written to the caller's buffers, and that
// refused requests write nothing.
class ConduitLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolving everything at load time makes an undefined function fail here and not in the
    // middle of a test.
    library_ = dlopen(CONDUIT_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    getName_ = reinterpret_cast<GetConduitNameFunction>(dlsym(library_, "GetConduitName"));
    getVersion_ = reinterpret_cast<GetConduitVersionFunction>(dlsym(library_, "GetConduitVersion"));
    getInfo_ = reinterpret_cast<GetConduitInfoFunction>(dlsym(library_, "GetConduitInfo"));
    ASSERT_TRUE(getName_ && getVersion_ && getInfo_);
  }
  void TearDown() override {
    if (library_) dlclose(library_);
  }

  void* library_ = nullptr;
  GetConduitNameFunction getName_ = nullptr;
  GetConduitVersionFunction getVersion_ = nullptr;
  GetConduitInfoFunction getInfo_ = nullptr;
};

TEST_F(ConduitLibrary, ExportsExactlyItsFourFunctions) {
  // Lists the dynamic symbols the library defines itself, leaving out those it imports.
  ProgramRun nm = RunProgram({"nm", "-D", "--defined-only", CONDUIT_PATH});
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::set<std::string> symbols;
  std::istringstream lines(nm.out);
  std::string line;
  while (std::getline(lines, line)) {
    char address[64], kind[8], name[400];
    // A defined symbol has three fields, and each width leaves room for the NUL. Lines of another
    // shape are ignored.
    if (std::sscanf(line.c_str(), "%63s %7s %399s", address, kind, name) == 3) symbols.insert(name);
  }
  EXPECT_EQ(symbols, (std::set<std::string>{"GetConduitInfo", "GetConduitName", "GetConduitVersion", "OpenConduit"}));
  EXPECT_NE(dlsym(library_, "OpenConduit"), nullptr);
}

TEST_F(ConduitLibrary, NameAndVersion) {
  EXPECT_EQ(getVersion_(), 0x100u);
  char five[5];
  // Filled with a letter first, so that a byte the call does not write shows up in the comparison.
  std::memset(five, 'x', sizeof five);
  EXPECT_EQ(getName_(five, sizeof five), 0);
  // Five bytes hold four letters of the name and the NUL: a name that does not fit is cut, and the
  // call still succeeds.
  EXPECT_EQ(std::string(five, sizeof five), std::string("QERN\0", 5));
  char wide[16];
  std::memset(wide, 'x', sizeof wide);
  EXPECT_EQ(getName_(wide, sizeof wide), 0);
  // The nine characters are followed by seven NULs, so the rest of the buffer must be cleared too.
  EXPECT_EQ(std::string(wide, sizeof wide), std::string("QERN Palm\0\0\0\0\0\0\0", 16));
  char one = 'x';
  EXPECT_EQ(getName_(&one, 1), 0);
  EXPECT_EQ(one, 0);
}

TEST_F(ConduitLibrary, GetConduitInfoAnswersEveryRequest) {
  ConduitNameRequest good{};
  good.version = 1;
  good.size = 80;
  ConduitNameRequest badVersion = good, badSize = good;
  badVersion.version = 2;
  badSize.size = 72;
  struct Case {
    const char* what;
    int kind;
    void* input;
    bool output;
    bool haveSize;
    uint32_t size;
    long result;
  };
  // Each row departs from an accepted request in one point, so its result code belongs to that
  // point.
  const Case cases[] = {
      {"no output buffer", CONDUIT_INFO_NAME, &good, false, true, 16, 4209},
      {"no output size", CONDUIT_INFO_NAME, &good, true, false, 0, 4215},
      {"name without input", CONDUIT_INFO_NAME, nullptr, true, true, 16, 4212},
      {"name, version 2", CONDUIT_INFO_NAME, &badVersion, true, true, 16, 4213},
      {"name, size 72", CONDUIT_INFO_NAME, &badSize, true, true, 16, 4213},
      {"library version, size 2", CONDUIT_INFO_LIBRARY_VERSION, nullptr, true, true, 2, 4211},
      {"default action, size 8", CONDUIT_INFO_DEFAULT_ACTION, nullptr, true, true, 8, 4211},
      {"kind 3", 3, nullptr, true, true, 4, 4208},
      {"kind -1", -1, nullptr, true, true, 4, 4208},
  };
  for (const Case& c : cases) {
    uint8_t out[16];
    std::memset(out, 0xAB, sizeof out);
    uint32_t size = c.size;
    EXPECT_EQ(getInfo_(c.kind, c.input, c.output ? out : nullptr, c.haveSize ? &size : nullptr), c.result) << c.what;
    for (uint8_t b : out) EXPECT_EQ(b, 0xAB) << c.what << ": nothing is written";
  }

  char name[12];
  std::memset(name, 'x', sizeof name);
  uint32_t size = sizeof name;
  EXPECT_EQ(getInfo_(CONDUIT_INFO_NAME, &good, name, &size), 0);
  EXPECT_EQ(std::string(name, sizeof name), std::string("QERN Palm\0\0\0", 12));
  // The buffer still holds the full name, with a space as its fifth byte, so the NUL expected
  // there must come from this call.
  size = 5;
  EXPECT_EQ(getInfo_(CONDUIT_INFO_NAME, &good, name, &size), 0);
  EXPECT_EQ(std::string(name, 5), std::string("QERN\0", 5));

  uint32_t value = 0;
  // Set again because the last request left another size, and these two kinds refuse sizes such as
  // 2 and 8.
  size = 4;
  EXPECT_EQ(getInfo_(CONDUIT_INFO_LIBRARY_VERSION, nullptr, &value, &size), 0);
  EXPECT_EQ(value, 0x500u);
  EXPECT_EQ(getInfo_(CONDUIT_INFO_DEFAULT_ACTION, nullptr, &value, &size), 0);
  EXPECT_EQ(value, 2u);
}

}  // namespace
