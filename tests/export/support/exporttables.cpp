/*
 * Helpers for the export tests: a self-removing temporary folder, creation and filling of
 * data-store tables through the table engine, and running shell commands with a time limit. The
 * table helpers work in order: a Define function first writes the descriptor beside the data file,
 * then FillDayMonthTable or InsertTypesRows opens the table and inserts records. Every failure
 * throws std::runtime_error, so a test stops at the step that failed. RunCommand passes the
 * command through ShellQuote, so its characters reach sh -c unchanged.
 */
#include "export/support/exporttables.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/datastore.h"
#include "dbengine/btbase.h"
#include "dbengine/bttable.h"
#include "dbengine/bttablestruct.h"
#include "foundation/simplestrfunc.h"

namespace kv::exporttest {

TempDir::TempDir() {
  char tmpl[] = "/tmp/kv_export_XXXXXX";
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder. On failure this
  // throws, so no test runs without its folder.
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload makes removal errors be ignored instead of thrown from a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
std::unique_ptr<TBtTable> OpenForWriting(const std::string& dataFile, const std::string& password) {
  auto t = TBtTable::CreateAndOpen(dataFile, password, -1, false);
  // A table that did not open throws with the engine's last error code in the message.
  if (!t->Active()) throw std::runtime_error("cannot open " + dataFile + ": " + std::to_string(t->LastError()));
  return t;
}
}  // namespace

void DefineDayMonthTable(const std::string& dataFile, bool daily) {
  // The data store keeps a descriptor it finds; here it must be a fresh one.
  if (std::filesystem::exists(simplestrfunc::ChangeExt(dataFile, "def"))) throw std::runtime_error("descriptor exists");
  if (!::kv::DefineDayMonthTable(dataFile, daily)) throw std::runtime_error("descriptor");
}

double DayValue(int i, int field) {
  // Exact in binary and in three decimals, negative for some fields, so that
  // every reader gives back the same text.
  const double v = (i + 1) * 1.25 + field * 0.5;
  return field % 5 == 4 ? -v : v;
}

void FillDayMonthTable(const std::string& dataFile, bool daily, int count, std::int32_t firstDay) {
  // Opening creates the data and index files, also for an empty table.
  auto t = OpenForWriting(dataFile, kAppPassword);
  static const char* const kDoubles[] = {"Pretoky",   "Koupit",    "OdberFVE",  "Spotreba", "VyrobaCelk",
                                         "ProdejKc",  "NakupKc",   "DistrKc",   "UhradaKc", "NakupPlny",
                                         "CerpaniVB", "PridanoVB", "NovyStavVB", "UhradaVB", "RocniVBp",
                                         "RocniVBs",  "RocniVBc"};
  // Each record is cleared before it is filled. Daily records take consecutive day numbers;
  // monthly ones step the month and roll the year every 12 records, so i=13 gives the base year
  // plus one, month 2.
  for (int i = 0; i < count; ++i) {
    t->ClearRecord(false);
    if (daily) {
      t->SetAsDate("Datum", firstDay + i);
    } else {
      t->SetAsWord("Rok", static_cast<std::uint16_t>(2024 + i / 12));
      t->SetAsWord("Mesic", static_cast<std::uint16_t>(i % 12 + 1));
    }
    int f = 0;
    // f follows the order of kDoubles, so DayValue's field index is the field's position in that
    // list.
    for (const char* n : kDoubles) t->SetAsDouble(n, DayValue(i, f++));
    t->SetAsWord("RezimVB", static_cast<std::uint16_t>(i % 3));
    t->SetAsLongint("SazSilEl", 2500 + i);
    // SazDistr is 0 for the first record and negative after it: i=3 gives -21.
    t->SetAsLongint("SazDistr", -(i * 7));
    const std::int32_t st = t->Insert();
    if (st != 0) throw std::runtime_error("insert " + std::to_string(st));
  }
  t->Close();
}

void DefineTypesTable(const std::string& dataFile, const std::string& password) {
  TbtTableStruct s;
  s.AddLongintField("Id");
  s.AddBooleanField("Flag");
  s.AddSmallIntField("Small");
  s.AddWordField("Count");
  s.AddField("Big", kFtInt64);
  s.AddField("Stamp", kFtDateTime);
  s.AddDateField("Day");
  s.AddField("Clock", kFtTime);
  s.AddField("Name", kFtLString, 41);
  s.AddField("Note", kFtWString, 202);
  s.AddDoubleField("Amount");
  s.AddByteArrayField("Raw", 6);
  s.AddAutoInc32Index("Id");
  s.AddDuplicateIndex("Name, Small", 0);
  // An empty password leaves the records plain; otherwise a password and a crypt mode are stored
  // in the descriptor.
  if (!password.empty()) {
    s.SetPassword(password);
    s.SetCryptMode(2);
  }
  if (!s.SaveDefinition(simplestrfunc::ChangeExt(dataFile, "def"))) throw std::runtime_error("descriptor");
}

void InsertTypesRows(const std::string& dataFile, const std::string& password, const std::vector<TypesRow>& rows) {
  auto t = OpenForWriting(dataFile, password);
  for (const TypesRow& r : rows) {
    t->ClearRecord(false);
    t->SetAsBoolean("Flag", r.flag);
    t->SetAsSmallInt("Small", r.small);
    t->SetAsWord("Count", r.count);
    TbtTableStruct& s = *t->Structure();
    // Int64, DateTime and Time are set through the field's raw SetValue, using the type of the row
    // member, with the DateTime passed as a double.
    s.FieldByName("Big")->SetValue(&r.big, kFtInt64);
    s.FieldByName("Stamp")->SetValue(&r.stamp, kFtDouble);
    t->SetAsDate("Day", r.day);
    s.FieldByName("Clock")->SetValue(&r.clock, kFtLongint);
    t->SetAsString("Name", r.name);
    t->SetAsString("Note", r.note);
    t->SetAsDouble("Amount", r.amount);
    // The bytes are copied by length, so zero bytes inside raw survive.
    s.FieldByName("Raw")->SetBytes(r.raw.data(), static_cast<int>(r.raw.size()));
    const std::int32_t st = t->Insert();
    if (st != 0) throw std::runtime_error("insert " + std::to_string(st));
  }
  t->Close();
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A quote closes the quoted run, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

CommandResult RunCommand(const std::string& command, int timeoutSeconds) {
  CommandResult r;
  const std::string full =
      "timeout -k 5 " + std::to_string(timeoutSeconds) + " sh -c " + ShellQuote(command) + " 2>&1";
  std::FILE* p = popen(full.c_str(), "r");
  // If popen fails, the result keeps exitCode -1 and empty output.
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = pclose(p);
  // Only a normal exit yields its status; a shell ended by a signal gives -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // The whole file is read in binary. A file that cannot be opened gives an empty string.
  s << in.rdbuf();
  return s.str();
}

}  // namespace kv::exporttest
