// Tables and outside tools for the export tests.
//
// The application's daily and monthly tables are defined by the data store's
// own routine (seven indexes, enciphered with the application's password); a
// further table carries every field type the export maps, an auto-increment
// key and a text key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::exporttest {

inline const std::string kAppPassword = "lumo.brix";

// A fresh folder under /tmp, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the folder, sorted (hidden ones too).
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

// Writes the descriptor of the daily ("ravod.dat") or monthly layout.
void DefineDayMonthTable(const std::string& dataFile, bool daily);
// Daily table: `days` records from day number `firstDay` on; monthly table:
// one record per month of 2024 up to `days` months. Field values follow
// DayValue below.
void FillDayMonthTable(const std::string& dataFile, bool daily, int count, std::int32_t firstDay);
// The value stored in field `field` (a Double field of the layout) of record i.
double DayValue(int i, int field);

// A table of every mapped type: Id (Longint, auto-increment key 0), Flag
// (Boolean), Small (SmallInt), Count (Word), Big (Int64), Stamp (DateTime),
// Day (Date), Clock (Time), Name (LString 41, part of key 1 with Small),
// Note (WString 202), Amount (Double), Raw (ByteArray 6). Password `password`
// (empty: plain records).
void DefineTypesTable(const std::string& dataFile, const std::string& password);
struct TypesRow {
  bool flag;
  std::int16_t small;
  std::uint16_t count;
  std::int64_t big;
  double stamp;  // days since 1899-12-30
  std::int32_t day;
  std::int32_t clock;
  std::string name;  // CP1250
  std::string note;  // CP1250
  double amount;
  std::string raw;  // 6 bytes
};
void InsertTypesRows(const std::string& dataFile, const std::string& password, const std::vector<TypesRow>& rows);

struct CommandResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};
// Runs a shell command, killed after timeoutSeconds.
CommandResult RunCommand(const std::string& command, int timeoutSeconds = 60);
std::string ReadFile(const std::string& path);
std::string ShellQuote(const std::string& s);

}  // namespace kv::exporttest
