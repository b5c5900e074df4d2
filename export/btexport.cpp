/*
 * Exports one engine table (its .dat file with the .def descriptor beside it) to a target whose
 * extension picks the form: an SQL dump, a dBASE file, an exchange file, raw records (.btb), or
 * raw records zipped with their description. ExportTableFile builds an Exporter whose Run opens
 * the table, writes a header, walks the records in Walk, writes a trailer and only then moves the
 * finished file into place. Most failures are thrown as ExportFailure or an engine error and
 * turned into a result code at the top. Output goes first into a private, locked work folder
 * beside the target, which is removed with whatever deciphered data is left in it, so a failed run
 * leaves no half-written target. The functions after the anonymous namespace map a target name to
 * its mode and result files, and quote SQL text.
 */
#include "export/btexport.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btdescriptor.h"
#include "dbengine/bttable.h"
#include "export/dbf32.h"
#include "export/zipper.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "platform/posixfile.h"
#include "settings/Crypt.h"

namespace kv {
namespace {

using simplestrfunc::ChangeExt;
using simplestrfunc::ExtractDirPart;
using simplestrfunc::ExtractNamePart;
using simplestrfunc::ExtractNameNoExt;

// One INSERT statement carries about this many bytes of rows.
constexpr std::size_t kStatementBytes = 65535;
// OutFile flushes once its buffer reaches this many bytes; one Write can take the buffer past the
// mark before that flush.
constexpr std::size_t kOutBuffer = 1 << 16;
// Upper bound on the bytes read from one byte-array field for SQL; a larger declared field size is
// clamped to this.
constexpr int kMaxBlobBytes = 16384;

// Ends a run with a result; caught once at the top.
struct ExportFailure {
  // The value ExportTableFile returns: one of the kExport codes or an engine status.
  int code;
};

// What the export creates is the owner's alone, whatever the umask: its
// folders 0700, its files 0600 (they hold the owner's data, deciphered).
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
// The result of chmod is not checked, so a file whose mode cannot be changed is still written.
void MakePrivateFile(const std::string& osPath) { ::chmod(osPath.c_str(), kPrivateFileMode); }

// Makes the folder cpDir with every missing parent, each missing one made
// private. False when it cannot be made.
bool MakeFolders(const std::string& cpDir) {
  // Collects cpDir and each missing parent, walking upward, so that only folders this call creates
  // get the private mode and existing ones keep theirs.
  std::vector<std::string> missing;
  for (std::string d = cpDir; !d.empty() && !DirectoryExistsEx(d);) {
    missing.push_back(d);
    const std::string parent = ExtractDirPart(d);
    // When ExtractDirPart gives the same path back there is no parent left, and the walk stops
    // instead of looping.
    if (parent == d) break;
    d = parent;
  }
  if (missing.empty()) return true;
  // ForceDirectoriesEx makes the whole chain; the chmod pass then tightens only the collected
  // folders, each converted to the system's name by ToOsPath.
  if (!ForceDirectoriesEx(cpDir)) return false;
  for (const std::string& d : missing) ::chmod(ToOsPath(d).c_str(), kPrivateFolderMode);
  return true;
}

// Buffered output through the platform file layer, so that every write can
// fail in a test as it can on a full disk.
class OutFile {
 public:
  // Closes without flushing, so the bytes still buffered in an unfinished file are dropped; the
  // partial file itself goes with the work folder.
  ~OutFile() { Abort(); }
  void Create(const std::string& osPath) {
    // A failed open ends the run with kExportWriteFailed; the new file is made 0600 at once.
    if (Files().Open(osPath, FileOpenFlags{true, true, false, false}, handle_) != 0) throw ExportFailure{kExportWriteFailed};
    MakePrivateFile(osPath);
  }
  // Bytes only reach the file on Flush; until the buffer reaches kOutBuffer they stay in memory.
  void Write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kOutBuffer) Flush();
  }
  void Flush() {
    if (buffer_.empty()) return;
    std::size_t done = 0;
    // Writes at the tracked offset position_, which advances by each flushed block, so the file's
    // bytes follow the order of the Write calls.
    if (Files().WriteAt(handle_, position_, buffer_.data(), buffer_.size(), done) != 0)
      throw ExportFailure{kExportWriteFailed};
    position_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
  }
  // Everything on the disk, then closed.
  void Finish() {
    Flush();
    // Both Sync and Close are attempted even when the first fails, so the handle is always
    // released; either failure fails the run.
    const bool synced = Files().Sync(handle_) == 0;
    const bool closed = Files().Close(handle_) == 0;
    // The handle is cleared before any throw so that Abort, run by the destructor, does not close
    // it a second time.
    handle_ = -1;
    if (!synced || !closed) throw ExportFailure{kExportWriteFailed};
  }
  void Abort() {
    // Abort ignores close errors; it only runs on paths that are already ending.
    if (handle_ >= 0) Files().Close(handle_);
    handle_ = -1;
  }

 private:
  int handle_ = -1;
  std::int64_t position_ = 0;
  std::string buffer_;
};

// Only entries whose names begin with this prefix are ever removed by RemoveLeftWorkFolders.
constexpr std::string_view kWorkPrefix = ".kvexport-";
constexpr std::string_view kWorkLock = ".lock";

// Work folders that a killed export left in osDir (they hold deciphered
// records) are removed. A folder in use has its lock file locked by its
// export (it gets that name only once locked); one without a lock file is
// taken as left over only when it is older than a minute (an export between
// making it and locking).
void RemoveLeftWorkFolders(const std::string& osDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // An error opening or stepping through the folder just ends the scan; the cleanup never fails
  // the export.
  for (fs::directory_iterator it(osDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string leaf = it->path().filename().string();
    if (!leaf.starts_with(kWorkPrefix) || !it->is_directory(ec)) continue;
    const std::string lock = (it->path() / kWorkLock).string();
    int handle = -1;
    bool unused = false;
    // If the lock on the first byte can be taken, no running export holds it, so the folder counts
    // as left over.
    if (Files().Open(lock, FileOpenFlags{true, false, false, false}, handle) == 0) {
      unused = Files().Lock(handle, 0, 1) == 0;
      Files().Close(handle);
    } else {
      // Without a lock file the folder's age decides; an error reading its time counts as in use
      // and keeps it.
      const auto age = fs::file_time_type::clock::now() - fs::last_write_time(it->path(), ec);
      unused = !ec && age > std::chrono::minutes(1);
    }
    // Removal errors are absorbed by ec; whatever cannot be removed stays.
    if (unused) fs::remove_all(it->path(), ec);
  }
}

// A private folder beside the target for everything written on the way; it is
// removed with whatever is left in it. Its lock file stays locked while the
// export runs, so that another export can tell it from a leftover.
class WorkFolder {
 public:
  // cpDir: the target's folder as the system names it ("" = current folder).
  bool Make(const std::string& cpDir) {
    // An empty folder becomes "." so that the work folder is made in the current folder.
    const std::string osDir = cpDir.empty() ? std::string(".") : ToOsPath(cpDir);
    RemoveLeftWorkFolders(osDir);
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder; the chmod after it
    // sets 0700 again whatever the umask did.
    std::string os = osDir + "/" + std::string(kWorkPrefix) + "XXXXXX";
    if (!mkdtemp(os.data())) return false;
    // os_ is set only once the folder exists, so the destructor removes nothing this object did
    // not make.
    os_ = os;
    ::chmod(os_.c_str(), kPrivateFolderMode);
    // cp_ names the same folder in the engine's own path form, built from the new leaf name,
    // because callers join names to it and convert with ToOsPath later.
    const std::string leaf = os.substr(os.rfind('/') + 1);
    cp_ = (cpDir.empty() ? std::string(".") : cpDir) + "/" + leaf;
    // Locked under another name first: a lock file that another export
    // finds is then always locked, never one it could take between our
    // making it and locking it.
    const std::string lock = os_ + "/" + std::string(kWorkLock);
    // The lock file is created as "<lock>.new", locked, and only then renamed to ".lock".
    const std::string taking = lock + ".new";
    if (Files().Open(taking, FileOpenFlags{true, true, false, false}, lock_) != 0) return false;
    MakePrivateFile(taking);
    // Make fails if either the lock or the rename fails; the folder it made is still removed by
    // the destructor.
    return Files().Lock(lock_, 0, 1) == 0 && Files().Rename(taking, lock, false) == 0;
  }
  // The lock handle is closed, releasing the lock, before the folder is removed.
  ~WorkFolder() {
    if (lock_ >= 0) Files().Close(lock_);
    if (os_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(os_, ec);
  }
  // The result is in the engine's path form; system calls need ToOsPath first.
  std::string Path(const std::string& name) const { return cp_ + "/" + name; }
  const std::string& CpPath() const { return cp_; }

 private:
  std::string os_, cp_;
  int lock_ = -1;
};

// Moves a finished file into place, replacing an older one, durably.
void PlaceFile(const std::string& from, const std::string& to) {
  // The file is made 0600 again just before the rename, so the placed file is private whichever
  // writer produced it.
  MakePrivateFile(ToOsPath(from));
  if (Files().Rename(ToOsPath(from), ToOsPath(to), true) != 0) throw ExportFailure{kExportWriteFailed};
  const std::string dir = ExtractDirPart(to);
  // The folder holding the new entry is synced so the rename itself survives a crash; an empty
  // folder part means the current folder.
  Files().SyncFolder(dir.empty() ? std::string(".") : ToOsPath(dir));
}

// Formats a day number with the given picture, padding its numbers with '0'.
std::string DateText(std::int32_t day, std::string_view picture) {
  return simplestrfunc::FormatDatePicture(picture, day, '0');
}
std::string TimeText(std::int32_t seconds) {
  // A field without a time reads as midnight: blanks are no time value.
  return simplestrfunc::FormatTimePicture("hh:mm:ss", seconds < 0 ? 0 : seconds);
}
std::string DateTimeText(TbtDateTime dt) {
  // A zero date-time becomes the SQL zero value rather than the calendar date of day zero.
  if (dt == 0.0) return "0000-00-00 00:00:00";
  return DateText(simplestrfunc::DayNumberOfDateTime(dt), "yyyy-mm-dd") + " " +
         TimeText(simplestrfunc::SecondsOfDateTime(dt));
}

// One field as CollectFields caches it; dbfName is filled in only in dBASE mode, by
// ExportFieldDefinition.
struct FieldInfo {
  std::string name;     // the engine's name (the stem of a string pair)
  std::string getName;  // the name its value is read by
  std::uint8_t type = 0;
  std::int32_t size = 0;
  std::int32_t offset = 0;
  std::string dbfName;  // "" when the field has no dBASE column
};

// Carries one export from Run to the end; its fields are filled in the order Run calls the steps,
// and most steps read what earlier ones set.
class Exporter {
 public:
  Exporter(const std::string& source, const std::string& target, const TExportProgressProc& progress,
           std::intptr_t data)
      : source_(source), target_(target), progress_(progress), data_(data) {}
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  int Run(const std::string& password);

 private:
  // Progress goes out only when a callback was given; total_ is the record count read on opening.
  void Notify(std::int32_t done, const std::string& message) {
    if (progress_) progress_(source_, target_, done, total_, message, data_);
  }
  void CollectFields();
  void WriteSqlHeader();
  void WriteDbfHeader(const std::string& file);
  // The field at position i in the target's terms: its SQL column line (and
  // its name added to the column list), or its dBASE field.
  void ExportFieldDefinition(std::size_t i, std::string& columns, TDbfFieldTable& dbfTable);
  // Some auto-increment index has this field as its first segment.
  bool IsAutoIncField(std::size_t i) const;
  // " AUTO_INCREMENT=<last + 1>" for the auto-increment column, "" without one.
  std::string AutoIncrementClause();
  // The current record's values: the SQL row text, or (dBASE) set into the
  // writer's record, giving "".
  std::string ExportRecordValues();
  std::string SqlValue(const FieldInfo& f, int index);
  void PutDbfValue(const FieldInfo& f, int index);
  // Ends the run (kExportValueUnwritable, with a notice) when a floating
  // field of the current record holds a value the form cannot carry.
  void RefuseUnwritable(const FieldInfo& f);
  void WriteLines();
  void EndStatement();
  void Walk();
  // kFailed makes ZipExportFiles give up on the archive; kNone only leaves the description out of
  // it.
  enum class Description { kNone, kWritten, kFailed };
  // The table's Recbase-style description beside the raw records (kNone
  // when its descriptor cannot be loaded).
  Description WriteTargetDescription(const std::string& des);
  void ZipExportFiles(const std::string& btb, const std::string& zipPassword, const std::string& zipComment);

  // First member, so that it goes last: every file in it is closed by then.
  WorkFolder work_;
  std::string source_, target_;
  // Held by reference: the callback must outlive the exporter, as ExportTableFile's argument does.
  const TExportProgressProc& progress_;
  std::intptr_t data_;
  TExportMode mode_ = TExportMode::kSql;
  std::string dataFile_, defFile_, tableName_;
  std::unique_ptr<TBtTable> table_;
  // counter_ counts the records walked; recordLength_ is the engine's record length including the
  // 4 bytes Walk skips in raw modes.
  std::int32_t total_ = 0, counter_ = 0, recordLength_ = 0;
  std::vector<FieldInfo> fields_;
  OutFile out_;
  std::unique_ptr<TDbfWriter> dbf_;
  std::vector<std::string> lines_;
  // Approximate bytes of rows in the open INSERT statement, reset whenever a statement is written
  // out.
  std::size_t runningSize_ = 0;
  bool statementOpen_ = false;
  std::string insertHead_;
  // Index made of the auto-increment field alone; Walk reads in its order and AutoIncrementClause
  // reads its last key.
  int readKey_ = -1;
  // Position of the auto-increment column in SQL mode, -1 when there is none or in other modes.
  int autoField_ = -1;
  // Width of one exchange record, set by BuildExchangeHeader.
  std::int32_t xchWidth_ = 0;
  // One record's bytes in exchange and raw modes, sized in Run before Walk.
  std::vector<std::uint8_t> buffer_;
};

void Exporter::CollectFields() {
  const int n = table_->FieldCount();
  for (int i = 0; i < n; ++i) {
    FieldInfo f;
    f.name = table_->FieldNames(i);
    TbtRecField* def = table_->FieldDef(i);
    // Values are read by the definition's name when the table has a definition for this position,
    // while columns are named by the engine's name.
    f.getName = def ? def->name : f.name;
    f.type = table_->FieldType(i);
    f.size = table_->FieldSize(i);
    f.offset = table_->FieldOffset(i);
    fields_.push_back(f);
  }
}

// Joins the pending lines with '\n' into one Write and empties lines_, so every caller starts a
// fresh batch.
void Exporter::WriteLines() {
  std::string text;
  for (const std::string& l : lines_) {
    text += l;
    text += '\n';
  }
  lines_.clear();
  out_.Write(text);
}

void Exporter::EndStatement() {
  // statementOpen_ guards lines_.back(): while it is set, lines_ holds at least the INSERT head.
  // The trailing comma of the last row becomes ';', so "(1,'a')," ends as "(1,'a');".
  if (!statementOpen_) return;
  std::string& last = lines_.back();
  if (!last.empty() && last.back() == ',') last.back() = ';';
  statementOpen_ = false;
}

void Exporter::WriteSqlHeader() {
  const std::string name = SqlQuoteName(tableName_);
  // The lines stay in lines_ until WriteLines so that the comma of whichever column or key line
  // comes last can be stripped before ")".
  lines_ = {"-- Brindle SQL Dump",
            "",
            "SET SQL_MODE = \"NO_AUTO_VALUE_ON_ZERO\";",
            "SET AUTOCOMMIT = 0;",
            "START TRANSACTION;",
            "SET time_zone = \"+00:00\";",
            "",
            "",
            "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;",
            "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;",
            "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;",
            "/*!40101 SET NAMES utf8mb4 */;",
            "",
            "-- " + std::string(56, '-'),
            "",
            "--",
            "-- Struktura tabulky " + name,
            "--",
            "",
            "DROP TABLE IF EXISTS " + name + ";",
            "CREATE TABLE " + name + " ("};

  TbtIndexes* indexes = table_->Indexes();
  const int indexCount = indexes ? indexes->Count() : 0;
  std::string columns;
  TDbfFieldTable unused;
  // Adds a column line per field and sets autoField_; this must run before the key section, which
  // depends on autoField_.
  for (std::size_t i = 0; i < fields_.size(); ++i) ExportFieldDefinition(i, columns, unused);
  insertHead_ = "INSERT INTO " + name + " (" + columns + ") VALUES";

  std::int32_t autoOffset = -1;
  if (autoField_ >= 0) {
    autoOffset = fields_[static_cast<std::size_t>(autoField_)].offset;
    // The comma follows PRIMARY KEY only when more indexes exist; a comma left on the last line is
    // removed further down.
    lines_.push_back("  PRIMARY KEY (" + SqlQuoteName(fields_[static_cast<std::size_t>(autoField_)].name) + ")" +
                     (indexCount > 1 ? "," : ""));
  }
  for (int k = 0; k < indexCount; ++k) {
    TbtIndex* idx = indexes->GetIndex(k);
    if (!idx) continue;
    // A one-segment index on the auto column is the PRIMARY KEY already written, so it is not
    // repeated; its number becomes readKey_ (the last such index wins).
    if (autoField_ >= 0 && idx->SegmentCount() == 1 && idx->GetSegment(0)->offset == autoOffset) {
      readKey_ = k;
      continue;
    }
    std::string segs;
    for (int s = 0; s < idx->SegmentCount(); ++s) {
      std::string segName;
      table_->FieldNameByOffset(idx->GetSegment(s)->offset, segName);
      if (s > 0) segs += ",";
      segs += SqlQuoteName(segName);
    }
    char keyName[16];
    // Keys are named by index number, key_00, key_01 and so on; numbers of skipped indexes leave
    // gaps.
    std::snprintf(keyName, sizeof keyName, "key_%02d", k);
    lines_.push_back(std::string("  ") + (idx->DuplicatesAllowed() ? "KEY" : "UNIQUE KEY") + " " +
                     SqlQuoteName(keyName) + " (" + segs + "),");
  }
  // Removes the comma of the last column or key line, since none may come before ")".
  if (!lines_.back().empty() && lines_.back().back() == ',') lines_.back().pop_back();

  // AutoIncrementClause reads the last key through readKey_, so it must follow the loop that sets
  // it.
  lines_.push_back(") ENGINE=InnoDB" + AutoIncrementClause() + " DEFAULT CHARSET=utf8;");
  for (const char* l : {"", "--"}) lines_.emplace_back(l);
  lines_.push_back("-- Vypisuji data pro tabulku " + name);
  for (const char* l : {"--", ""}) lines_.emplace_back(l);
  WriteLines();
}

std::string Exporter::AutoIncrementClause() {
  // readKey_ is set only with autoField_, so fields_ is indexed safely below. Last key 41 gives "
  // AUTO_INCREMENT=42"; an empty table gives 1; any other status ends the run.
  if (readKey_ < 0) return {};
  const std::int32_t st = table_->GetLast(readKey_);
  if (st == kBtEndOfFile || st == kBtKeyNotFound) return " AUTO_INCREMENT=1";
  if (st != 0) throw ExportFailure{st};
  const std::int64_t last = table_->GetAsInt64(fields_[static_cast<std::size_t>(autoField_)].getName);
  return " AUTO_INCREMENT=" + std::to_string(last + 1);
}

bool Exporter::IsAutoIncField(std::size_t i) const {
  TbtIndexes* indexes = table_->Indexes();
  const int indexCount = indexes ? indexes->Count() : 0;
  // Only the first segment of each auto-increment index counts; a field further on in a compound
  // key does not.
  for (int k = 0; k < indexCount; ++k) {
    TbtIndex* idx = indexes->GetIndex(k);
    if (indexes->IsAutoInc(k) && idx && idx->SegmentCount() > 0 &&
        table_->FieldIndexByOffset(idx->GetSegment(0)->offset) == static_cast<int>(i))
      return true;
  }
  return false;
}

void Exporter::ExportFieldDefinition(std::size_t i, std::string& columns, TDbfFieldTable& dbfTable) {
  FieldInfo& f = fields_[i];
  // Each engine type gets a dBASE type letter and width. String widths are the size less 1 (less 2
  // for WString), kept between 1 and 255 because the width goes into one byte: a size of 300 gives
  // 255, a size of 1 gives 1.
  if (mode_ == TExportMode::kDbf) {
    char type = 0;
    int length = 0, decimals = 0;
    switch (f.type) {
      case kFtShortInt: case kFtByte: type = 'N'; length = 4; break;
      case kFtBoolean: type = 'L'; length = 1; break;
      case kFtLongint3: type = 'N'; length = f.size == 2 ? 6 : 11; break;
      case kFtSmallInt: type = 'N'; length = 6; break;
      case kFtWord: type = 'N'; length = 5; break;
      case kFtLongint: case kFtLongWord: type = 'N'; length = 11; break;
      case kFtInt64: type = 'C'; length = 20; break;
      case kFtDateTime: type = 'C'; length = 19; break;
      case kFtLString: type = 'C'; length = std::min(std::max(f.size - 1, 1), 255); break;
      case kFtSingle: case kFtSingle8: case kFtReal48: case kFtDouble: case kFtExtended:
        type = 'F'; length = 15; decimals = 3;
        break;
      // A byte-array field keeps type 0, so after the notice the function returns before
      // DbfAddField; its dbfName stays "" and PutDbfValue skips it, as it does any unknown type.
      case kFtByteArray: Notify(counter_, "DBF - skip blob field " + f.name); break;
      case kFtDate: type = 'D'; length = 8; break;
      case kFtTime: type = 'C'; length = 8; break;
      case kFtWString: type = 'C'; length = std::min(std::max(f.size - 2, 1), 255); break;
      default: break;
    }
    if (type == 0) return;
    if (!DbfAddField(dbfTable, type, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(decimals), f.name))
      throw ExportFailure{kExportDbfCreateFailed};
    // The setters reach the field by the name it got, which a shortened name
    // made unique differs from.
    f.dbfName = dbfTable.back().name;
    return;
  }
  // Only types whose column text includes suffix get AUTO_INCREMENT; when several fields qualify,
  // autoField_ keeps the last.
  const bool autoInc = IsAutoIncField(i);
  if (autoInc) autoField_ = static_cast<int>(i);
  const std::string suffix = autoInc ? " AUTO_INCREMENT" : " DEFAULT 0";
  std::string type;
  switch (f.type) {
    case kFtShortInt: case kFtByte: type = " int(4) NOT NULL DEFAULT 0"; break;
    case kFtBoolean: type = " tinyint(1) NOT NULL DEFAULT 0"; break;
    // A two-byte Longint3 becomes int(6), a wider one int(11).
    case kFtLongint3: type = f.size == 2 ? " int(6) NOT NULL DEFAULT 0" : " int(11) NOT NULL" + suffix; break;
    case kFtSmallInt: type = " smallint(6) NOT NULL DEFAULT 0"; break;
    case kFtWord: type = " smallint(5) UNSIGNED NOT NULL"; break;
    case kFtLongint: type = " int(11) NOT NULL" + suffix; break;
    case kFtLongWord: type = " int(11) UNSIGNED NOT NULL" + suffix; break;
    case kFtInt64: type = " bigint(20) NOT NULL" + suffix; break;
    case kFtDateTime: type = " datetime NOT NULL DEFAULT '0000-00-00 00:00:00'"; break;
    case kFtLString: type = " varchar(" + std::to_string(std::max(f.size - 1, 1)) + ") NOT NULL"; break;
    case kFtSingle: case kFtSingle8: case kFtReal48: case kFtDouble: case kFtExtended:
      type = " double NOT NULL DEFAULT 0";
      break;
    case kFtByteArray: type = " blob NOT NULL"; break;
    case kFtDate: type = " date NOT NULL DEFAULT '0000-00-00'"; break;
    case kFtTime: type = " time NOT NULL DEFAULT '00:00:00'"; break;
    case kFtWString: type = " varchar(" + std::to_string(std::max(f.size - 2, 1)) + ") NOT NULL"; break;
    // Any other type becomes a nullable blob column.
    default: type = " blob"; break;
  }
  if (!columns.empty()) columns += ",";
  columns += SqlQuoteName(f.name);
  // Every column line ends in a comma; WriteSqlHeader strips whichever comma comes last.
  lines_.push_back("  " + SqlQuoteName(f.name) + type + ",");
}

void Exporter::WriteDbfHeader(const std::string& file) {
  TDbfFieldTable table;
  std::string unused;
  for (std::size_t i = 0; i < fields_.size(); ++i) ExportFieldDefinition(i, unused, table);
  // DbfFileName gives the file the dBASE layer actually writes for this name, and that file is the
  // one made private.
  if (DbfCreate(table, file, true) != kDbfCreated) throw ExportFailure{kExportDbfCreateFailed};
  MakePrivateFile(ToOsPath(DbfFileName(file)));
  dbf_ = std::make_unique<TDbfWriter>(file);
  if (!dbf_->Ok()) throw ExportFailure{kExportDbfCreateFailed};
}

// True for the five floating engine types, all written as double or as the F(15,3) dBASE column.
bool IsFloatType(std::uint8_t type) {
  return type == kFtSingle || type == kFtSingle8 || type == kFtReal48 || type == kFtDouble || type == kFtExtended;
}

void Exporter::RefuseUnwritable(const FieldInfo& f) {
  if (!IsFloatType(f.type)) return;
  const double v = table_->GetAsDouble(f.getName);
  // In dBASE mode the writer judges the value against its field's width and decimals; in SQL only
  // NaN and infinities are refused, as SQL has no literal for them.
  const bool fits = dbf_ ? dbf_->FloatFits(f.dbfName, v) : std::isfinite(v);
  if (fits) return;
  // The export fails rather than write a file its reader refuses, or a
  // number that is not the stored one.
  char text[32];
  // to_chars gives the shortest text that reads back as the same double; 32 bytes hold any such
  // text.
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  Notify(counter_, "Field " + f.name + " of record " + std::to_string(counter_ + 1) + ": value " +
                       std::string(text, end) + " cannot be written in this form; export stopped");
  throw ExportFailure{kExportValueUnwritable};
}

std::string Exporter::SqlValue(const FieldInfo& f, int index) {
  RefuseUnwritable(f);
  if (IsFloatType(f.type)) {
    const double v = table_->GetAsDouble(f.getName);
    // Values of magnitude 1e15 and above are written with to_chars, for example 2.5e20 as
    // "2.5e+20"; smaller ones use the engine's text in the default case.
    if (std::fabs(v) >= 1e15) {
      char text[32];
      return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
    }
  }
  switch (f.type) {
    case kFtDateTime: return "'" + DateTimeText(table_->GetAsDateTime(f.getName)) + "'";
    case kFtLString:
    // Strings are read by position, escaped and converted from CP1250 to UTF-8 by SqlEscapeString.
    case kFtWString: return "'" + SqlEscapeString(table_->GetAsStringByIndex(index)) + "'";
    case kFtByteArray: {
      // At most min(size, 16384) bytes are read; a negative count from the engine is taken as no
      // bytes.
      std::string bytes(static_cast<std::size_t>(std::clamp(f.size, 0, kMaxBlobBytes)), '\0');
      const int got = table_->GetAsBytes(f.getName, bytes.data(), static_cast<int>(bytes.size()));
      bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
      // "0x" alone is no literal.
      return bytes.empty() ? "''" : BlobToHex(bytes);
    }
    case kFtDate: return "'" + DateText(table_->GetAsDate(f.getName), "yyyy-mm-dd") + "'";
    case kFtTime: return "'" + TimeText(table_->GetAsTime(f.getName)) + "'";
    // Integers, and floats below 1e15, go unquoted as the engine's text.
    default: return table_->GetAsStringByIndex(index);
  }
}

void Exporter::PutDbfValue(const FieldInfo& f, int index) {
  // Fields without a dBASE column, such as byte arrays, are skipped before any value is read.
  if (f.dbfName.empty()) return;
  RefuseUnwritable(f);
  TDbfWriter& w = *dbf_;
  switch (f.type) {
    case kFtShortInt: case kFtByte: case kFtLongint3: case kFtSmallInt: case kFtWord: case kFtLongint:
      w.SetInteger(f.dbfName, table_->GetAsLongint(f.getName));
      break;
    case kFtBoolean: w.SetBoolean(f.dbfName, table_->GetAsLongint(f.getName) != 0); break;
    // LongWord and Int64 go as text padded on the left to the widths 11 and 20 set for their
    // columns.
    case kFtLongWord: w.SetString(f.dbfName, StrFunc::PadLeft(table_->GetAsStringByIndex(index), 11)); break;
    case kFtInt64: w.SetString(f.dbfName, StrFunc::PadLeft(table_->GetAsStringByIndex(index), 20)); break;
    case kFtDateTime: w.SetString(f.dbfName, DateTimeText(table_->GetAsDateTime(f.getName))); break;
    case kFtLString: case kFtWString: w.SetString(f.dbfName, table_->GetAsStringByIndex(index)); break;
    case kFtSingle: case kFtSingle8: case kFtReal48: case kFtDouble: case kFtExtended:
      w.SetFloat(f.dbfName, table_->GetAsDouble(f.getName));
      break;
    // dBASE D fields take the date as yyyymmdd text.
    case kFtDate: w.SetString(f.dbfName, DateText(table_->GetAsDate(f.getName), "yyyymmdd")); break;
    case kFtTime: w.SetString(f.dbfName, TimeText(table_->GetAsTime(f.getName))); break;
    default: break;
  }
}

std::string Exporter::ExportRecordValues() {
  // In dBASE mode every value goes into the writer's current record and "" is returned.
  if (mode_ == TExportMode::kDbf) {
    for (std::size_t i = 0; i < fields_.size(); ++i) PutDbfValue(fields_[i], static_cast<int>(i));
    return {};
  }
  // Two fields 7 and "O'K" give "(7,'O\'K'),"; the trailing comma is turned into ';' by
  // EndStatement on the statement's last row.
  std::string row = "(";
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) row += ",";
    row += SqlValue(fields_[i], static_cast<int>(i));
  }
  return row + "),";
}

void Exporter::Walk() {
  // With an auto-increment index the rows come in its key order; without one, index 0 is walked.
  const int key = readKey_ >= 0 ? readKey_ : 0;
  std::int32_t st = table_->GetFirst(key);
  while (st == 0) {
    switch (mode_) {
      case TExportMode::kSql: {
        // A statement is closed once its rows pass about 64 KB. The check comes before adding a
        // row, so each statement holds at least one row and may exceed the mark by one row.
        if (statementOpen_ && runningSize_ > kStatementBytes) {
          EndStatement();
          WriteLines();
          runningSize_ = 0;
        }
        if (!statementOpen_) {
          // The head goes out only with a row after it: an empty table
          // still gives a dump that loads.
          lines_.push_back(insertHead_);
          statementOpen_ = true;
        }
        std::string row = ExportRecordValues();
        // The 2 counts the comma and the line break roughly.
        runningSize_ += row.size() + 2;
        lines_.push_back(std::move(row));
        break;
      }
      case TExportMode::kDbf: {
        dbf_->ClearRecord();
        ExportRecordValues();
        // A failed Post ends the run as a write failure.
        if (dbf_->Post() != 0) throw ExportFailure{kExportWriteFailed};
        break;
      }
      case TExportMode::kXch: {
        // buffer_ was sized to at least xchWidth_ in Run, and exactly xchWidth_ bytes of it are
        // written.
        table_->WriteExchangeRecord(buffer_.data());
        out_.Write(std::string_view(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::size_t>(xchWidth_)));
        break;
      }
      case TExportMode::kBtb:
      case TExportMode::kZip: {
        // The first 4 bytes of each record are left out: a record length of 104 gives "100,"
        // followed by 100 bytes and CRLF. buffer_ holds at least 4 bytes, so the offset stays
        // inside it.
        table_->GetRecord(buffer_.data());
        std::string line = std::to_string(recordLength_ - 4) + ",";
        line.append(reinterpret_cast<const char*>(buffer_.data()) + 4, static_cast<std::size_t>(recordLength_ - 4));
        line += "\r\n";
        out_.Write(line);
        break;
      }
    }
    ++counter_;
    // Progress is reported after each record with an empty message.
    Notify(counter_, std::string());
    st = table_->GetNext();
  }
  // Only the end of the table ends the walk; anything else lost records.
  if (st != kBtEndOfFile) throw ExportFailure{st};
}

Exporter::Description Exporter::WriteTargetDescription(const std::string& des) {
  std::unique_ptr<TbtTableStruct> st;
  // Any failure to load the descriptor or its indexes means no description, not a failed one.
  if (LoadTableDefinition(defFile_, st) != 0 || !st || !st->Indexes()) return Description::kNone;
  if (!WriteRecbaseDescription(*st->Indexes(), des)) return Description::kFailed;
  MakePrivateFile(ToOsPath(des));
  // The .alt file is made private too; when none was written, chmod just fails.
  MakePrivateFile(ToOsPath(ChangeExt(des, "alt")));  // when one was written
  return Description::kWritten;
}

void Exporter::ZipExportFiles(const std::string& btb, const std::string& zipPassword,
                              const std::string& zipComment) {
  const std::string des = ChangeExt(btb, "des");
  const std::string alt = ChangeExt(des, "alt");
  const Description description = WriteTargetDescription(des);
  // A description that could not be written is a failed archive, not an
  // archive without it.
  bool packed = description != Description::kFailed;
  const bool described = description == Description::kWritten;
  TZip zip;
  // Entries are stored by their names alone, without the work folder's path.
  zip.storeWithoutFolders = true;
  // Czech names in UTF-8 with the flag set: what unzip and 7-Zip read.
  zip.entryNameMode = 1;
  // The work folder's own path says nothing about the files.
  zip.baseFolder = ExtractDirPart(btb);
  zip.AddFile(btb);
  if (described) {
    zip.AddFile(des);
    // The .alt file goes in only when the description step produced one.
    if (PathExists(alt)) zip.AddFile(alt);
  }
  const std::string archive = btb + ".zip";
  // A target "out/t.zip" places its archive as "out/t.btb.zip", or the raw records as "out/t.btb"
  // when packing fails.
  const std::string placed = ChangeExt(target_, "btb");
  packed = packed && zip.ZipTo(archive, zipPassword, zipComment) == kZipAllArchived;
  if (packed) {
    // A failed move of the archive becomes packed = false, so the raw records are still placed
    // below.
    try {
      PlaceFile(archive, placed + ".zip");
    } catch (const ExportFailure&) {
      packed = false;
    }
  }
  if (!packed) {
    // The records are kept where the user looks for the archive.
    PlaceFile(btb, placed);
    // Even with the records placed the run reports kExportZipFailed; if placing them fails as
    // well, kExportWriteFailed is returned instead.
    throw ExportFailure{kExportZipFailed};
  }
}

// Run goes in order: names, password, folders, opening the table, header, Walk, trailer, Finish,
// closing, placing. Early problems return a code; later ones throw.
int Exporter::Run(const std::string& givenPassword) {
  if (target_.empty()) return kExportBadTarget;
  mode_ = ExportModeOf(target_);
  dataFile_ = ChangeExt(source_, "dat");
  defFile_ = ChangeExt(source_, "def");
  tableName_ = "btf_" + ExtractNameNoExt(dataFile_);
  const int kind = DetectDataFileKind(dataFile_);

  bool encrypted = false;
  std::string stored;
  ReadTableDefInfo(dataFile_, encrypted, stored);
  // A table with no stored password is opened with an empty one, whatever was given.
  std::string password = stored.empty() ? std::string() : givenPassword;
  std::string zipPassword, zipComment;
  // A ZIP export whose given password differs from the stored one still opens the table with the
  // stored one, but its archive gets a password of 5 random characters, 'E' or 'R' by the
  // encrypted flag, the stored password and 5 more random characters; the archive comment carries
  // EncryptLongString of it.
  if (mode_ == TExportMode::kZip && stored != password) {
    // Whoever exports without the right password gets the records only in
    // an archive that the maker can open.
    password = stored;
    zipPassword = RandomChars(5) + (encrypted ? "E" : "R") + stored + RandomChars(5);
    zipComment = EncryptLongString(zipPassword, "");
  }

  // The written file is the target itself for dBASE and exchange, the target with .sql for SQL,
  // and with .btb for raw and ZIP.
  const std::string written = mode_ == TExportMode::kDbf || mode_ == TExportMode::kXch ? target_
                              : mode_ == TExportMode::kSql                            ? ChangeExt(target_, "sql")
                                                                                      : ChangeExt(target_, "btb");
  const std::string dir = ExtractDirPart(written);
  // The target's folder is made first because the work folder is created inside it.
  if (!dir.empty() && !MakeFolders(dir)) return kExportBadTarget;
  if (!work_.Make(dir)) return kExportBadTarget;
  // The work file bears the same name as the final file, inside the work folder.
  const std::string temp = work_.Path(ExtractNamePart(written));

  table_ = std::make_unique<TBtTable>(1, kind == 2);
  if (!table_->OpenFile(dataFile_, password, true)) {
    const std::int32_t e = table_->LastError();
    // A descriptor that cannot be loaded reports its loader's code negated.
    if (e == -kDescriptorMissing) return kBtFileNotFound;
    // Positive engine codes are passed on as they are; any other failure becomes
    // kBtNotRecbaseFile.
    return e > 0 ? e : kBtNotRecbaseFile;
  }
  recordLength_ = table_->RecordLength();
  total_ = table_->RecordCount();
  CollectFields();

  // The dBASE writer manages its own file, so out_ is created only in the other modes.
  if (mode_ != TExportMode::kDbf) out_.Create(ToOsPath(temp));
  switch (mode_) {
    case TExportMode::kSql: WriteSqlHeader(); break;
    case TExportMode::kDbf: WriteDbfHeader(temp); break;
    case TExportMode::kXch: {
      std::unique_ptr<TMemoryStream> head = table_->BuildExchangeHeader(xchWidth_);
      if (!head) throw ExportFailure{kExportWriteFailed};
      out_.Write(std::string_view(reinterpret_cast<const char*>(head->Memory()), static_cast<std::size_t>(head->Size())));
      // The exchange buffer holds at least 16384 bytes even for a narrower record.
      buffer_.assign(static_cast<std::size_t>(std::max(xchWidth_, 16384)), 0);
      break;
    }
    case TExportMode::kBtb:
    case TExportMode::kZip: buffer_.assign(static_cast<std::size_t>(std::max(recordLength_, 4)), 0); break;
  }

  Walk();

  switch (mode_) {
    case TExportMode::kSql:
      EndStatement();
      for (const char* l : {"COMMIT;", "", "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;",
                            "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;",
                            "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;", ""})
        lines_.emplace_back(l);
      WriteLines();
      break;
    case TExportMode::kBtb:
    // Raw record files end with a single 0x1A byte.
    case TExportMode::kZip: out_.Write("\x1A"); break;
    default: break;
  }
  // The last progress call reports total_ even when the walk counted a different number.
  if (counter_ != total_) {
    counter_ = total_;
    Notify(total_, std::string());
  }
  // Exactly one of the dBASE writer and out_ holds the file, and only that one is finished.
  if (dbf_) {
    if (dbf_->Finish() != 0) throw ExportFailure{kExportWriteFailed};
  } else {
    out_.Finish();
  }
  // The table is closed before the file is zipped or moved.
  table_->Close();
  table_.reset();

  if (mode_ == TExportMode::kZip)
    ZipExportFiles(temp, zipPassword, zipComment);
  else
    PlaceFile(temp, written);
  return kExportOk;
}

}  // namespace

// The extension is compared upper-cased, so "b.Zip" is kZip; any other extension, or none, gives
// SQL.
TExportMode ExportModeOf(std::string_view target) {
  const std::string ext = simplestrfunc::UpperCaseCz(simplestrfunc::ExtractExtNoDot(target));
  if (ext == "DBF") return TExportMode::kDbf;
  if (ext == "XCH") return TExportMode::kXch;
  if (ext == "BTB") return TExportMode::kBtb;
  if (ext == "ZIP") return TExportMode::kZip;
  return TExportMode::kSql;
}

// Gives the same final name Run places, with ".zip" added to the .btb name for ZIP.
std::string ExportResultFileName(std::string_view target) {
  switch (ExportModeOf(target)) {
    case TExportMode::kSql: return ChangeExt(target, "sql");
    case TExportMode::kBtb: return ChangeExt(target, "btb");
    case TExportMode::kZip: return ChangeExt(target, "btb") + ".zip";
    default: return std::string(target);
  }
}

std::vector<std::string> ExportFilesPlaced(std::string_view target) {
  std::vector<std::string> placed{ExportResultFileName(target)};
  // For ZIP the .btb that a failed packing leaves is listed too, so callers can check both names.
  if (ExportModeOf(target) == TExportMode::kZip) placed.push_back(ChangeExt(target, "btb"));
  return placed;
}

int ExportTableFile(const std::string& source, const std::string& target, const std::string& password,
                    const TExportProgressProc& progress, std::intptr_t data) {
  // The exporter's destructor runs after the return, closing the files and removing the work
  // folder on every path.
  Exporter exporter(source, target, progress, data);
  try {
    return exporter.Run(password);
  } catch (const ExportFailure& f) {
    return f.code;
  } catch (const EbtEngineError& e) {
    // An engine error carrying code 0 is reported as kBtInvalidOperation rather than 0.
    return e.Code() != 0 ? e.Code() : kBtInvalidOperation;
  }
}

// Backslash-escapes the characters MySQL treats specially, so a'b becomes a\'b, then converts
// CP1250 to UTF-8; the escapes are ASCII and come through the conversion unchanged.
std::string SqlEscapeString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      case '\x1A': out += "\\Z"; break;
      default: out += c; break;
    }
  }
  return Cp1250ToUtf8(out);
}

// Wraps the name in backticks and doubles any inside, so a`b becomes `a``b`, then converts it to
// UTF-8.
std::string SqlQuoteName(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return Cp1250ToUtf8(out);
}

// Each byte becomes two uppercase hex digits after "0x": bytes 0x01 and 0xAB give "0x01AB".
std::string BlobToHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string RandomChars(int n) {
  static constexpr std::string_view kMarks = "!#$%&()*+:<>@^|";
  // One generator per thread, seeded once from random_device.
  static thread_local std::mt19937 gen{std::random_device{}()};
  // Draws codes 33 to 125 and keeps only letters, digits and the marks in kMarks, drawing again
  // for any other character until n are kept.
  std::uniform_int_distribution<int> draw(0, 92);
  std::string out;
  while (static_cast<int>(out.size()) < n) {
    const char c = static_cast<char>(draw(gen) + 33);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (letter || digit || kMarks.find(c) != std::string_view::npos) out += c;
  }
  return out;
}

}  // namespace kv
