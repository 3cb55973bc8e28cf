// The classifier reader on files the writer made, and on damaged ones.
#include "exchange/classifier_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "exchange/classifier_writer.h"
#include "exchange/testing/field_bytes.h"
#include "platform/device/testing/host_files.h"

namespace {

using namespace exchange;

// Reads straight from the string's memory. The cast is needed because fmemopen takes a non-const
// pointer; the mode "rb" keeps the bytes unchanged. The result is held so that the stream is
// closed on failure too.
bool Read(const std::string& bytes, ClassifierDefinition& c, std::string& error) {
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  bool ok = ReadClassifier(f, c, error);
  std::fclose(f);
  return ok;
}

TEST(ClassifierReaderTest, ReadsWhatTheWriterWrote) {
  ClassifierDefinition written;
  written.name = "Towns";
  // -5 needs a signed code and 70000 does not fit 16 bits, so both together need the full 32-bit
  // field; the second entry has an empty value.
  written.entries = {{-5, "It's a town"}, {70000, ""}};
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  ASSERT_TRUE(WriteClassifier(f, written));
  // open_memstream sets `buffer` and `size` only on a flush or close, so they must not be used
  // before this.
  std::fclose(f);
  const std::string bytes(buffer, size);
  std::free(buffer);
  ClassifierDefinition read;
  std::string error;
  ASSERT_TRUE(Read(bytes, read, error)) << error;
  EXPECT_EQ(read.name, "Towns");
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].code, -5);
  EXPECT_EQ(read.entries[0].value, "It's a town");
  EXPECT_EQ(read.entries[1].code, 70000);
}

TEST(ClassifierReaderTest, RefusesDamagedFiles) {
  // Builds a file with one entry, sound except for what the arguments change; `cut` leaves the end
  // marker out altogether.
  auto file = [](uint16_t magic, uint16_t version, const std::string& name, uint16_t end, bool cut = false) {
    Bytes b;
    b.Word(magic).Word(version).Text(name).Word(1).Long(7).Text("Seven");
    if (!cut) b.Word(end);
    return b.s;
  };
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {file(0x8944, 1, "T", 0xFFFF), "Invalid file header"},
      {file(ClassifierMagic, 2, "T", 0xFFFF), "Invalid file header"},
      {file(ClassifierMagic, 1, "", 0xFFFF), "Invalid file header"},
      {file(ClassifierMagic, 1, "T", 0x0000), "Invalid file format"},
      {file(ClassifierMagic, 1, "T", 0xFFFF, true), "the end marker cannot be read"},
      {file(ClassifierMagic, 1, std::string(65, 'x'), 0xFFFF), "the classifier name cannot be read"},
      // The count (byte 11) says 3, two entries follow.
      {ReadHostFile(EXCHANGE_TEST_DATA "/count_overruns.cls"), "entry 3 cannot be read"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so the message compared is the one this read gave.
    ClassifierDefinition read;
    std::string error;
    EXPECT_FALSE(Read(c.bytes, read, error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
