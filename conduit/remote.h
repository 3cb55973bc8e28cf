// Helpers shared by the conduit's transfers for the handheld's databases; not
// part of the module's interface (conduit/conduit.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One handheld database a transfer has open. A database still open when the
// guard goes away is closed; a writing transfer's guard (EmptyOnFailure)
// first deletes all its records, because only a failed transfer leaves it
// open: a transfer that succeeds closes it itself and checks the close.
class RemoteDatabase {
 public:
  enum Cleanup { CloseOnly, EmptyOnFailure };
  explicit RemoteDatabase(Cleanup cleanup) : cleanup_(cleanup) {}
  ~RemoteDatabase();
  RemoteDatabase(const RemoteDatabase&) = delete;
  RemoteDatabase& operator=(const RemoteDatabase&) = delete;

  long Open(const char* name);
  long OpenOrCreate(const char* name);
  // Closes (and so writes out) the database; its result.
  long Close();
  bool IsOpen() const { return open_; }
  uint8_t handle() const { return handle_; }
  const std::string& name() const { return name_; }

  long Count(uint16_t* count) const;
  // Writes a new record (id 0); its id comes back in *id when given.
  long WriteNew(const std::vector<uint8_t>& bytes, int16_t category, uint32_t* id);
  // Writes the record with id `id` again.
  long Rewrite(uint32_t id, const std::vector<uint8_t>& bytes);
  // Reads the record at `index` into `buffer` (`size` bytes); its size and
  // id come back.
  long Read(uint16_t index, uint8_t* buffer, uint16_t size, uint32_t* recordSize, uint32_t* id) const;

 private:
  long Write(uint32_t id, const std::vector<uint8_t>& bytes, int16_t category, uint32_t* newId);

  Cleanup cleanup_;
  bool open_ = false;
  uint8_t handle_ = 0;
  std::string name_;
};
