// One imported file's rows in one transaction on the import's connection, so
// that a large classifier costs one disk sync instead of one per row. What is
// visible afterwards stays as if every statement had run on its own: the rows
// of a failed file are kept too (the import decides what to empty).
#pragma once

class DbConnection;

class FileTransaction {
 public:
  // Opens a transaction unless the connection has one already (then the
  // caller's transaction holds the rows) or the store refuses one (then every
  // statement takes effect on its own, slower but the same).
  explicit FileTransaction(DbConnection& connection);
  // Keeps whatever is still uncommitted, silently.
  ~FileTransaction();
  FileTransaction(const FileTransaction&) = delete;
  FileTransaction& operator=(const FileTransaction&) = delete;

  // Makes the rows lasting. A refusal is shown to the user like a failed
  // statement and gives false.
  bool Commit();
  // Commits on a path that has failed already: a refusal adds nothing to
  // report (the store may have ended the transaction with the failed statement).
  void Keep();

 private:
  DbConnection& connection_;
  bool open_ = false;
};
