// A private MariaDB server for one test program: its own data folder and
// socket in a temporary folder, no network. Every wait is bounded, and the
// server is stopped by the destructor, or killed with the test program should
// that die first.
#pragma once

#include <sys/types.h>

#include <string>

#include "export/support/exporttables.h"

namespace kv::exporttest {

class MariaDb {
 public:
  MariaDb() = default;
  ~MariaDb();
  MariaDb(const MariaDb&) = delete;
  MariaDb& operator=(const MariaDb&) = delete;

  // Creates the data folder and starts the server; false with Error() set
  // when it does not answer within the time given.
  bool Start(int timeoutSeconds = 60);
  void Stop();
  const std::string& Error() const { return error_; }

  // Runs SQL text through the command-line client on `database` (may be
  // empty); tab-separated rows without headers.
  CommandResult Sql(const std::string& sql, const std::string& database = "") const;
  // Feeds a file to the client.
  CommandResult Load(const std::string& file, const std::string& database) const;

 private:
  std::string Client() const;

  TempDir dir_;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace kv::exporttest
