// btexport: one table of the record engine written out in a form other tools
// read. The target's extension chooses the form:
//   "dbf"  a dBASE III table (dbf32)
//   "xch"  the engine's exchange form (see bttable.h)
//   "btb"  raw records: per record the decimal text of (record length - 4),
//          ",", the record from its fifth byte on (the delete mark left out),
//          CR LF; after the last record one 0x1A
//   "zip"  the raw records (target name with "btb") and the table's
//          Recbase-style description (".des", with the collating sequence
//          ".alt" when one is written) packed into "<name>.btb.zip", entry
//          names in UTF-8 with the UTF-8 flag set
//   other  a MySQL-dialect SQL dump (target name with "sql"): DROP and CREATE
//          TABLE `btf_<data file name>`, INSERT statements of about 64 KB of
//          rows each, UTF-8 text, lines ended by LF.
// Extensions are compared upper-cased; the written name keeps the caller's
// folder and base name.
//
// Invariants:
// - The table is only read: it is opened read-only, walked by key (the
//   auto-increment key when the dump has one, else key 0), and closed on
//   every path. Only end of file ends the walk; any other status is an error.
// - Everything is written in a private temporary folder beside the target and
//   renamed into place at the end: the target appears complete or not at all,
//   and a failed export leaves no file behind (with one exception: when only
//   the packing of a ZIP export fails, the raw record file is put in place
//   of the archive so that the data are not lost). Such a folder
//   (".kvexport-*", holding deciphered records) that a killed export left is
//   removed by the next export to that folder; one in use keeps its ".lock"
//   file locked.
// - What each form keeps of a floating value: the raw records (BTB, ZIP)
//   every bit; the SQL dump the engine's text form, rounded to five decimals
//   (smaller amounts, such as 1.2e-7, come out as 0), and from 1e15 on the
//   shortest text that reads back exactly (1e+15, 1234567890123456, 2.5e+18),
//   as the engine's fixed form would be read as a decimal of at most 65
//   digits and cut; the dBASE table three decimals in 15 characters. A
//   value that is not finite (or too wide for its dBASE field) ends an SQL
//   or dBASE export with kExportValueUnwritable and no file.
// - Engine errors come back as results; the call raises nothing but
//   std::bad_alloc.
// - SQL texts are escaped in one pass (backslash, both quotes, CR, LF, NUL,
//   Ctrl-Z) and written as UTF-8; names are quoted with backquotes, a
//   backquote inside doubled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Progress of an export: the caller's names unchanged, records written so far,
// the table's record count at opening, an empty message on progress calls or
// a notice text, and the caller's value passed through.
using TExportProgressProc = std::function<void(const std::string& source, const std::string& target,
                                               std::int32_t done, std::int32_t total,
                                               const std::string& message, std::intptr_t data)>;

// ExportTableFile results besides 0 (success) and the engine's status codes
// (positive: the table could not be opened or read).
inline constexpr int kExportOk = 0;
inline constexpr int kExportDbfCreateFailed = -1;  // the dBASE table could not be defined or created
inline constexpr int kExportWriteFailed = -2;      // the output could not be written or put in place
inline constexpr int kExportZipFailed = -3;        // the archive could not be written; the raw
                                                   // record file lies where the archive would be
inline constexpr int kExportBadTarget = -4;        // no target name, or its folder cannot be made
inline constexpr int kExportValueUnwritable = -5;  // a floating value the form cannot carry: an
                                                   // infinity or NaN in SQL or dBASE, or a number too
                                                   // wide for its dBASE field (raw forms carry all)

enum class TExportMode { kSql, kDbf, kXch, kBtb, kZip };

// The form a target name selects.
TExportMode ExportModeOf(std::string_view target);
// The name of the file an export to `target` leaves behind on success: for
// SQL the target with "sql", for BTB with "btb", for ZIP the target with
// "btb" followed by ".zip", else the target itself.
std::string ExportResultFileName(std::string_view target);
// Every file an export to `target` may put in place: the result file and,
// for ZIP, the raw record file left where an archive could not be packed.
std::vector<std::string> ExportFilesPlaced(std::string_view target);

// Exports the table whose data file is `source` (any extension: ".dat" and
// ".def" are taken beside it) to `target`. `password` is the table password
// to open with; a table whose descriptor holds no password is opened without
// one. For a ZIP export of a table whose stored password differs from the
// given one, the stored one opens the table and the archive is protected by a
// one-off password whose enciphered form is the archive comment.
// Returns kExportOk, one of the negative results above, or the engine status
// that stopped the open or the walk.
int ExportTableFile(const std::string& source, const std::string& target, const std::string& password,
                    const TExportProgressProc& progress = nullptr, std::intptr_t data = 0);

// ---- Pieces of the SQL dump ----
// MySQL string-literal escaping of CP1250 text, converted to UTF-8 (without
// the quotes).
std::string SqlEscapeString(std::string_view text);
// A name in backquotes, a backquote inside doubled, converted to UTF-8.
std::string SqlQuoteName(std::string_view name);
// "0x" and two upper-case hexadecimal digits per byte.
std::string BlobToHex(std::string_view bytes);

// n characters drawn from letters, digits and ! # $ % & ( ) * + : < > @ ^ |.
std::string RandomChars(int n);

}  // namespace kv
