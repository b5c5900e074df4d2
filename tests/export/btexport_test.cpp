// The table export on the application's own tables (enciphered, seven
// indexes) and on a table of every field type, checked by the tools that read
// the output elsewhere: dbfread for dBASE, MariaDB for the SQL dump, unzip and
// zipinfo for the archives.
#include "export/btexport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <charconv>
#include <fstream>
#include <functional>
#include <filesystem>
#include <sstream>
#include <limits>
#include <chrono>

#include "app/ravorec.h"
#include "dbengine/btbase.h"
#include "export/support/exporttables.h"
#include "export/support/mariadb.h"
#include "foundation/bin2txt.h"
#include "foundation/cp1250.h"
#include "foundation/simplestrfunc.h"
#include "support/faultyfile.h"
#include "support/passthroughfiles.h"
#include "settings/Crypt.h"

namespace kv {
namespace {

using namespace exporttest;
namespace fs = std::filesystem;

constexpr std::int32_t kFirstDay = 154000;  // 21 August 2021

// MariaDB prints doubles in their shortest exact form.
std::string Shortest(double v) {
  char buf[64];
  // With no format or precision, std::to_chars writes the shortest text that reads back to the
  // same double. For example, 1.5 gives "1.5" and not "1.500000", and 1e21 gives "1e+21".
  // Sixty-four bytes is more than any double needs.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
// Gives three decimals to match the '%.3f' of the dbfread script and the F 15.3 fields it reads.
// For example, 1.5 gives "1.500" and -0.125 gives "-0.125".
std::string Fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}
// Turns an engine day number into the ISO text that MariaDB and dbfread print for a date column.
// For example, kFirstDay + 1 gives "2021-08-22".
std::string IsoDay(std::int32_t day) { return simplestrfunc::FormatDatePicture("yyyy-mm-dd", day, '0'); }
// Writes two uppercase digits per byte, high nibble first, as MariaDB's HEX() does, so
// "\0\x01\xFF" gives "0001FF". Unlike BlobToHex, it adds no "0x" prefix.
std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}
// Splits on '\n' only, so a trailing newline adds no empty last entry, a '\r' stays part of its
// line, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The seventeen Double fields of the day layout, with the integers between.
std::vector<std::string> DayFieldTexts(int i, std::string (*num)(double)) {
  // The three integers come after the fifth double: i % 3, then 2500 + i, then -(i * 7). For i =
  // 13 they are "1", "2513" and "-91". The num pointer picks the form: Shortest for MariaDB
  // output, Fixed3 for dbfread output.
  std::vector<std::string> v;
  for (int f = 0; f < 5; ++f) v.push_back(num(DayValue(i, f)));
  v.push_back(std::to_string(i % 3));
  v.push_back(std::to_string(2500 + i));
  v.push_back(std::to_string(-(i * 7)));
  for (int f = 5; f < 17; ++f) v.push_back(num(DayValue(i, f)));
  return v;
}
std::string Join(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  // Puts the separator only between items, so an empty vector gives "" and one item gives just
  // that item.
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// Records the done and total counts and the message of each progress call, so tests can check
// their order and count afterwards.
struct Progress {
  struct Call {
    std::int32_t done, total;
    std::string message;
  };
  std::vector<Call> calls;
  TExportProgressProc Proc() {
    // The lambda captures this, so the Progress object must outlive the export it is passed to.
    // Both file-name arguments are ignored.
    return [this](const std::string&, const std::string&, std::int32_t done, std::int32_t total,
                  const std::string& message, std::intptr_t data) {
      // Each test that uses Proc() passes 77 as the user data, so this checks that the data
      // reaches every call unchanged.
      EXPECT_EQ(data, 77);
      calls.push_back({done, total, message});
    };
  }
};

// Each test gets a fresh TempDir. Source tables sit in its root and every export writes under
// out/, so OutEntries shows exactly what an export left behind.
class ExportTest : public ::testing::Test {
 protected:
  std::string Daily() const { return dir_ / "ravod.dat"; }
  std::string Monthly() const { return dir_ / "ravom.dat"; }
  std::string Types() const { return dir_ / "types.dat"; }
  std::string Out(const std::string& name) const { return dir_ / ("out/" + name); }

  // true here and false in MakeMonthly pick between the two layouts of DefineDayMonthTable. Day
  // records start at kFirstDay, month records at index 0.
  void MakeDaily(int days) {
    DefineDayMonthTable(Daily(), true);
    FillDayMonthTable(Daily(), true, days, kFirstDay);
  }
  void MakeMonthly(int months) {
    DefineDayMonthTable(Monthly(), false);
    FillDayMonthTable(Monthly(), false, months, 0);
  }
  static std::vector<TypesRow> SomeTypesRows() {
    // The first row fills every field with a value that needs care: quotes, a backslash, CP1250
    // Czech letters with CRLF and Ctrl-Z, and a blob holding NUL and 0xFF. The second row holds
    // zeros, empty texts and an all-zero blob. The blob literal is split after \xFF so that "abc"
    // is not read as more hex digits, and its length of 6 is given because of the embedded NUL.
    return {
        {true, -3, 65535, -9000000000LL, 45000.5, kFirstDay + 1, 3661, "it's \"x\" \\ back"_cp.str(),
         "Žluťoučký kůň\r\nnext\x1A"_cp.str(), 1.5, std::string("\0\x01\xFF" "abc", 6)},
        {false, 32767, 0, 1, 0.0, 0, 0, "", "", -0.125, std::string(6, '\0')},
    };
  }
  std::vector<std::string> OutEntries() const {
    std::vector<std::string> out;
    // An export that made nothing may not have created out/ at all. That case gives an empty list,
    // not an error.
    if (!fs::exists(dir_ / "out")) return out;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) out.push_back(e.path().filename().string());
    // Sorted so the result can be compared with a literal list, work folders whose names begin
    // with a dot included.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
};

TEST(ExportNames, TheExtensionChoosesTheFormAndTheFileWritten) {
  struct Case {
    const char* target;
    TExportMode mode;
    const char* result;
  } cases[] = {
      {"/d/data.ZIP", TExportMode::kZip, "/d/data.btb.zip"}, {"/d/data.zip", TExportMode::kZip, "/d/data.btb.zip"},
      {"/d/data.Zip", TExportMode::kZip, "/d/data.btb.zip"}, {"/d/data.txt", TExportMode::kSql, "/d/data.sql"},
      {"/d/data", TExportMode::kSql, "/d/data.sql"},         {"/d/data.Dbf", TExportMode::kDbf, "/d/data.Dbf"},
      {"/d/data.xch", TExportMode::kXch, "/d/data.xch"},     {"/d/data.BTB", TExportMode::kBtb, "/d/data.btb"},
  };
  // The cases show that the .zip check ignores case and always produces "<stem>.btb.zip". Any
  // other extension, or none, falls back to SQL with ".sql". A kept extension such as ".Dbf" keeps
  // its case.
  for (const Case& c : cases) {
    EXPECT_EQ(ExportModeOf(c.target), c.mode) << c.target;
    EXPECT_EQ(ExportResultFileName(c.target), c.result) << c.target;
  }
}

TEST(ExportSqlText, EscapingIsOnePassAndGivesUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"it's", "it\\'s"},
      {"a\\'b", "a\\\\\\'b"},  // an earlier escape is data, escaped again
      {"say \"hi\"", "say \\\"hi\\\""},
      {"one\r\ntwo", "one\\r\\ntwo"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"eof\x1A", "eof\\Z"},
      {"\\\\", "\\\\\\\\"},
      {"kůň"_cp.str(), "kůň"},
  };
  // Each input byte is escaped at most once. NUL becomes \0, Ctrl-Z becomes \Z, CR and LF become
  // \r and \n, and CP1250 text comes out as UTF-8.
  for (const Case& c : cases) EXPECT_EQ(SqlEscapeString(c.in), c.out) << c.in;
  // A backtick inside a name is doubled and the whole name is wrapped in backticks. BlobToHex
  // writes uppercase digits after a 0x prefix.
  EXPECT_EQ(SqlQuoteName("a`b"), "`a``b`");
  EXPECT_EQ(SqlQuoteName("Kč"_cp.str()), "`Kč`");
  EXPECT_EQ(BlobToHex(std::string("\x00\xAB\x0F", 3)), "0x00AB0F");
}

TEST(ExportSqlText, RandomCharsDrawOnlyTheAllowedCharacters) {
  const std::string allowed = "!#$%&()*+:<>@^|";
  const std::string s = RandomChars(2000);
  ASSERT_EQ(s.size(), 2000u);
  // The char is cast to unsigned char before std::isalnum because passing a negative char value to
  // it is undefined.
  for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || allowed.find(c) != std::string::npos) << c;
}

TEST_F(ExportTest, SqlDumpsLoadIntoMariaDbWithTheSameRows) {
  MariaDb db;
  // Starts a MariaDB server through the test helper. The Sql and Load calls that follow return its
  // exit code and output.
  ASSERT_TRUE(db.Start()) << db.Error();
  ASSERT_EQ(db.Sql("CREATE DATABASE kv").exitCode, 0);

  // Enough days for more than one INSERT statement.
  const int days = 400;
  MakeDaily(days);
  ASSERT_EQ(ExportTableFile(Daily(), Out("days.txt"), kAppPassword), kExportOk);
  const std::string dump = ReadFile(Out("days.sql"));
  int heads = 0, ends = 0;
  for (const std::string& l : Lines(dump)) {
    // rfind(prefix, 0) == 0 tests whether the line starts with the prefix. Each INSERT must begin
    // and end on its own lines, so equal counts mean every statement is closed, and at least two
    // heads with 400 days show the rows are split over several statements.
    heads += l.rfind("INSERT INTO `btf_ravod` (`DATUM`,`PRETOKY`,", 0) == 0;
    ends += l.size() > 2 && l.substr(l.size() - 2) == ");";
  }
  EXPECT_GE(heads, 2);
  EXPECT_EQ(heads, ends);
  CommandResult r = db.Load(Out("days.sql"), "kv");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // REZ is read through HEX() so its 64 bytes compare as text. The expected 128 '0' characters
  // mean every byte of that field is zero.
  r = db.Sql("SELECT DATUM, PRETOKY, KOUPIT, ODBERFVE, SPOTREBA, VYROBACELK, REZIMVB, SAZSILEL, SAZDISTR, PRODEJKC, "
             "NAKUPKC, DISTRKC, UHRADAKC, NAKUPPLNY, CERPANIVB, PRIDANOVB, NOVYSTAVVB, UHRADAVB, ROCNIVBP, ROCNIVBS, "
             "ROCNIVBC, HEX(REZ) FROM btf_ravod ORDER BY DATUM",
             "kv");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> rows = Lines(r.output);
  // ORDER BY DATUM makes row i the day kFirstDay + i, which the loop relies on.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(days));
  for (int i = 0; i < days; ++i) {
    std::vector<std::string> expect = DayFieldTexts(i, Shortest);
    expect.insert(expect.begin(), IsoDay(kFirstDay + i));
    expect.push_back(std::string(128, '0'));
    ASSERT_EQ(rows[static_cast<std::size_t>(i)], Join(expect, "\t")) << "row " << i;
  }

  // The month dump loads into the same database as the day dump. The table name comes from the
  // file name with a btf_ prefix, as btf_ravod and btf_types show.
  MakeMonthly(14);
  ASSERT_EQ(ExportTableFile(Monthly(), Out("months.sql"), kAppPassword), kExportOk);
  r = db.Load(Out("months.sql"), "kv");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = db.Sql("SELECT ROK, MESIC, PRETOKY, SAZDISTR FROM btf_ravom ORDER BY ROK, MESIC", "kv");
  rows = Lines(r.output);
  ASSERT_EQ(rows.size(), 14u) << r.output;
  // Row 13 ends with SAZDISTR = -(13 * 7) = -91, the same integer rule that DayFieldTexts uses for
  // days.
  EXPECT_EQ(rows[13], "2025\t2\t" + Shortest(DayValue(13, 0)) + "\t-91");

  // Every field type, texts with quotes, backslashes, line breaks, Ctrl-Z and
  // Czech letters, and the auto-increment column.
  DefineTypesTable(Types(), "secret");
  InsertTypesRows(Types(), "secret", SomeTypesRows());
  ASSERT_EQ(ExportTableFile(Types(), Out("types.sql"), "secret"), kExportOk);
  r = db.Load(Out("types.sql"), "kv");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = db.Sql("SELECT ID, FLAG, SMALL, COUNT, BIG, STAMP, DAY, CLOCK, HEX(NAME), HEX(NOTE), AMOUNT, HEX(RAW) "
             "FROM btf_types ORDER BY ID",
             "kv");
  rows = Lines(r.output);
  ASSERT_EQ(rows.size(), 2u) << r.output;
  // ID 1 comes from the auto-increment column, and FLAG true prints as 1. STAMP 45000.5 arrives as
  // a datetime at 12:00:00, DAY kFirstDay + 1 as 2021-08-22, and CLOCK 3661 seconds as 01:01:01.
  // The texts are compared as hex of their UTF-8 bytes, so CRLF and Ctrl-Z must arrive unchanged.
  EXPECT_EQ(rows[0], "1\t1\t-3\t65535\t-9000000000\t2023-03-15 12:00:00\t2021-08-22\t01:01:01\t" +
                         Hex("it's \"x\" \\ back") + "\t" + Hex("Žluťoučký kůň\r\nnext\x1A") + "\t1.5\t0001FF616263");
  // A zero stamp, day or clock loads as MariaDB's zero date or time. An empty text gives an empty
  // HEX, and the six zero bytes of RAW give twelve '0' characters.
  EXPECT_EQ(rows[1], "2\t0\t32767\t0\t1\t0000-00-00 00:00:00\t0000-00-00\t00:00:00\t\t\t-0.125\t000000000000");
  // After rows 1 and 2 the dump must leave the counter at the next free ID, 3.
  r = db.Sql("SELECT AUTO_INCREMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA='kv' AND TABLE_NAME='btf_types'");
  EXPECT_EQ(r.output, "3\n");

  // Empty tables still give dumps that load, without an INSERT.
  for (const char* ext : {"dat", "ix", "dia", "def"}) fs::remove(dir_ / (std::string("ravod.") + ext));
  MakeDaily(0);
  ASSERT_EQ(ExportTableFile(Daily(), Out("empty.sql"), kAppPassword), kExportOk);
  EXPECT_EQ(ReadFile(Out("empty.sql")).find("INSERT"), std::string::npos);
  r = db.Load(Out("empty.sql"), "kv");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(db.Sql("SELECT COUNT(*) FROM btf_ravod", "kv").output, "0\n");

  // Even with no rows and an empty password, the CREATE TABLE carries AUTO_INCREMENT=1, the start
  // value when no ID has been used.
  DefineTypesTable(dir_ / "notypes.dat", "");
  InsertTypesRows(dir_ / "notypes.dat", "", {});
  ASSERT_EQ(ExportTableFile(dir_ / "notypes.dat", Out("notypes.sql"), ""), kExportOk);
  EXPECT_NE(ReadFile(Out("notypes.sql")).find(") ENGINE=InnoDB AUTO_INCREMENT=1 DEFAULT CHARSET=utf8;\n"),
            std::string::npos);
  r = db.Load(Out("notypes.sql"), "kv");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  db.Stop();
}

// The script prints the field list as name:type length.decimals on one line, then one line per
// record. It writes floats with three decimals and shows CR and LF as \r and \n so that each
// record stays on one output line.
const char* const kDbfDump = R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp1250')
print('|'.join('%s:%s%d.%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))
for r in t:
    print('|'.join('%.3f' % v if isinstance(v, float) else str(v).replace('\r', '\\r').replace('\n', '\\n')
                   for v in r.values()))
)";

CommandResult DbfRead(const std::string& file) {
  // PYTHONIOENCODING makes Python print UTF-8 whatever the locale is. The script and the path are
  // both shell-quoted, because the script contains quotes and line breaks.
  return RunCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 -c " + ShellQuote(kDbfDump) + " " + ShellQuote(file));
}

TEST_F(ExportTest, DbfreadReadsTheDailyAndMonthlyTables) {
  const int days = 40;
  MakeDaily(days);
  Progress progress;
  ASSERT_EQ(ExportTableFile(Daily(), Out("days.dbf"), kAppPassword, progress.Proc(), 77), kExportOk);
  CommandResult r = DbfRead(Out("days.dbf"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> lines = Lines(r.output);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(days + 1)) << r.output;
  // DATUM is a D field, the doubles are F 15.3, the three integers are N 5 and N 11, and the byte
  // array REZ has no column.
  EXPECT_EQ(lines[0],
            "DATUM:D8.0|PRETOKY:F15.3|KOUPIT:F15.3|ODBERFVE:F15.3|SPOTREBA:F15.3|VYROBACELK:F15.3|REZIMVB:N5.0|"
            "SAZSILEL:N11.0|SAZDISTR:N11.0|PRODEJKC:F15.3|NAKUPKC:F15.3|DISTRKC:F15.3|UHRADAKC:F15.3|"
            "NAKUPPLNY:F15.3|CERPANIVB:F15.3|PRIDANOVB:F15.3|NOVYSTAVVB:F15.3|UHRADAVB:F15.3|ROCNIVBP:F15.3|"
            "ROCNIVBS:F15.3|ROCNIVBC:F15.3");
  for (int i = 0; i < days; ++i) {
    std::vector<std::string> expect = DayFieldTexts(i, Fixed3);
    expect.insert(expect.begin(), IsoDay(kFirstDay + i));
    ASSERT_EQ(lines[static_cast<std::size_t>(i + 1)], Join(expect, "|")) << "record " << i;
  }
  // The byte-array field is announced once and left out; then one call per record.
  ASSERT_EQ(progress.calls.size(), static_cast<std::size_t>(days + 1));
  EXPECT_EQ(progress.calls[0].message, "DBF - skip blob field REZ");
  for (int i = 1; i <= days; ++i) {
    // After the blob notice, call i reports i records done out of all days, with an empty message.
    EXPECT_EQ(progress.calls[static_cast<std::size_t>(i)].done, i);
    EXPECT_EQ(progress.calls[static_cast<std::size_t>(i)].total, days);
    EXPECT_EQ(progress.calls[static_cast<std::size_t>(i)].message, "");
  }

  MakeMonthly(13);
  ASSERT_EQ(ExportTableFile(Monthly(), Out("months.DBF"), kAppPassword), kExportOk);
  r = DbfRead(Out("months.DBF"));
  lines = Lines(r.output);
  ASSERT_EQ(lines.size(), 14u) << r.output;
  // Only the start of the header is compared, enough to show the two integer key fields ahead of
  // the day layout.
  EXPECT_EQ(lines[0].substr(0, 27), "ROK:N5.0|MESIC:N5.0|PRETOKY");
  std::vector<std::string> expect = DayFieldTexts(12, Fixed3);
  // Month index 12 is written as ROK 2025 and MESIC 1, followed by the same field texts as day 12.
  expect.insert(expect.begin(), {"2025", "1"});
  EXPECT_EQ(lines[13], Join(expect, "|"));

  DefineTypesTable(Types(), "secret");
  InsertTypesRows(Types(), "secret", SomeTypesRows());
  ASSERT_EQ(ExportTableFile(Types(), Out("types.dbf"), "secret"), kExportOk);
  r = DbfRead(Out("types.dbf"));
  lines = Lines(r.output);
  ASSERT_EQ(lines.size(), 3u) << r.output;
  // BIG, STAMP and CLOCK have no fitting dBASE numeric or date type and go out as character
  // fields. RAW, a byte array, is left out like REZ.
  EXPECT_EQ(lines[0], "ID:N11.0|FLAG:L1.0|SMALL:N6.0|COUNT:N5.0|BIG:C20.0|STAMP:C19.0|DAY:D8.0|CLOCK:C8.0|"
                      "NAME:C40.0|NOTE:C200.0|AMOUNT:F15.3");
  EXPECT_EQ(lines[1], "1|True|-3|65535|-9000000000|2023-03-15 12:00:00|2021-08-22|01:01:01|it's \"x\" \\ back|"
                      "Žluťoučký kůň\\r\\nnext|1.500");
  // The zero day reads back as None in the D field, while the zero stamp and clock stay as their
  // text forms.
  EXPECT_EQ(lines[2], "2|False|32767|0|1|0000-00-00 00:00:00|None|00:00:00|||-0.125");
}

TEST_F(ExportTest, EmptyTablesGiveEmptyButValidFiles) {
  MakeDaily(0);
  // All four forms are made from the same empty table.
  for (const char* t : {"e.sql", "e.dbf", "e.xch", "e.btb"}) ASSERT_EQ(ExportTableFile(Daily(), Out(t), kAppPassword), kExportOk) << t;
  CommandResult r = DbfRead(Out("e.dbf"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Lines(r.output).size(), 1u);
  // An empty raw export holds only its closing Ctrl-Z.
  EXPECT_EQ(ReadFile(Out("e.btb")), "\x1A");
  // The .xch form writes its "BtXCH:" header even when there are no records.
  EXPECT_EQ(ReadFile(Out("e.xch")).substr(0, 6), "BtXCH:");
  // Nothing but the files asked for: the work folder is gone.
  EXPECT_EQ(OutEntries(), (std::vector<std::string>{"e.btb", "e.dbf", "e.sql", "e.xch"}));
}

TEST_F(ExportTest, RawRecordsLeaveTheDeleteMarkOutAndEndWithCtrlZ) {
  const int days = 5;
  MakeDaily(days);
  ASSERT_EQ(ExportTableFile(Daily(), Out("raw.btb"), kAppPassword), kExportOk);
  const std::string b = ReadFile(Out("raw.btb"));
  // Each raw record line is "214," (4 bytes), the 214 record bytes and CRLF, 220 bytes in all.
  // Five days give 5 * 220 + 1 = 1101 bytes with the final Ctrl-Z.
  const std::size_t line = 4 + 214 + 2;
  ASSERT_EQ(b.size(), days * line + 1);
  for (int i = 0; i < days; ++i) {
    const std::string rec = b.substr(static_cast<std::size_t>(i) * line, line);
    ASSERT_EQ(rec.substr(0, 4), "214,");
    ASSERT_EQ(rec.substr(line - 2), "\r\n");
    // Plain (deciphered) records in key order.
    const DayRecord d = [&] {
      // Four zero bytes are put back in front, in place of the delete mark that the raw form
      // leaves out, so Decode sees the record at the offsets of the stored layout.
      std::string full = std::string(4, '\0') + rec.substr(4, 214);
      return DayRecord::Decode(std::span(reinterpret_cast<const std::uint8_t*>(full.data()), full.size()));
    }();
    EXPECT_EQ(d.Datum, kFirstDay + i);
    EXPECT_EQ(d.VyrobaCelk, DayValue(i, 4));
    EXPECT_EQ(d.SazDistr, -(i * 7));
  }
  EXPECT_EQ(b.back(), '\x1A');

  ASSERT_EQ(ExportTableFile(Daily(), Out("x.xch"), kAppPassword), kExportOk);
  const std::string x = ReadFile(Out("x.xch"));
  ASSERT_GE(x.size(), 8u);
  EXPECT_EQ(x.substr(0, 6), "BtXCH:");
  EXPECT_EQ(static_cast<unsigned char>(x[6]), 22);  // fields, the byte array counted
  // Header: text, count, 54 bytes per field, total width, two marker words;
  // then one record of that width per day.
  const std::size_t head = 6 + 2 + 22 * 54 + 2 + 4;
  const std::size_t width = static_cast<unsigned char>(x[head - 6]) | static_cast<unsigned char>(x[head - 5]) << 8;
  // Width is 12 + 170 + 24 + 66 = 272 bytes, so five days give 1202 + 5 * 272 = 2562 bytes in all.
  EXPECT_EQ(width, (10u + 2) + 17 * 10 + 3 * 8 + (64 + 2));  // date text, doubles, integers, bytes
  EXPECT_EQ(x.size(), head + days * width);
}

std::string ArchiveComment(const std::string& file) {
  int err = 0;
  // libzip opens the archive read-only. "<cannot open>" can never equal an expected comment or
  // password, so a failure to open still fails the test.
  zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!za) return "<cannot open>";
  int len = 0;
  // ZIP_FL_ENC_RAW returns the comment bytes as stored, with no character conversion, which
  // DecryptLongString needs. zip_discard closes the archive without writing anything.
  const char* c = zip_get_archive_comment(za, &len, ZIP_FL_ENC_RAW);
  std::string out = c ? std::string(c, static_cast<std::size_t>(len)) : std::string();
  zip_discard(za);
  return out;
}

TEST_F(ExportTest, ZipWithTheTablesPasswordIsAPlainArchiveOfRecordsAndDescription) {
  MakeDaily(30);
  ASSERT_EQ(ExportTableFile(Daily(), Out("days.zip"), kAppPassword), kExportOk);
  // Only the archive remains, so the raw records and description packed into it were removed after
  // packing.
  EXPECT_EQ(OutEntries(), std::vector<std::string>{"days.btb.zip"});
  const std::string archive = Out("days.btb.zip");
  // Stdin comes from /dev/null so an unexpected password prompt fails at once instead of waiting.
  CommandResult r = RunCommand("unzip -t " + ShellQuote(archive) + " </dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = RunCommand("zipinfo -1 " + ShellQuote(archive));
  EXPECT_EQ(r.output, "days.btb\ndays.des\n");
  r = RunCommand("zipinfo -v " + ShellQuote(archive));
  EXPECT_EQ(r.output.find("file security status:                           encrypted"), std::string::npos);
  EXPECT_NE(r.output.find("compression method:                             deflated"), std::string::npos);
  EXPECT_EQ(ArchiveComment(archive), "");
  // The archived records are those of a raw export.
  ASSERT_EQ(ExportTableFile(Daily(), Out("same.btb"), kAppPassword), kExportOk);
  r = RunCommand("unzip -p " + ShellQuote(archive) + " days.btb </dev/null");
  // unzip -p writes the entry to stdout, so the output must equal a raw export byte for byte.
  EXPECT_EQ(r.output, ReadFile(Out("same.btb")));
}

TEST_F(ExportTest, ZipWithAnotherPasswordIsLockedByAOneOffPasswordInTheComment) {
  DefineTypesTable(Types(), "secret");
  InsertTypesRows(Types(), "secret", SomeTypesRows());
  ASSERT_EQ(ExportTableFile(Types(), Out("t.zip"), "wrong"), kExportOk);
  const std::string archive = Out("t.btb.zip");
  // The text key brings the collating sequence along.
  CommandResult r = RunCommand("zipinfo -1 " + ShellQuote(archive));
  EXPECT_EQ(r.output, "t.btb\nt.des\nt.alt\n");
  // A wrong password must make the test fail, which shows the entries really are encrypted.
  r = RunCommand("unzip -t -P nothing " + ShellQuote(archive) + " </dev/null");
  EXPECT_NE(r.exitCode, 0) << r.output;
  // The comment is deciphered with an empty key. The 17 characters have 'E' followed by the
  // table's six-letter password at positions 5 to 11, with five characters before and five after.
  const std::string password = DecryptLongString(ArchiveComment(archive), "");
  ASSERT_EQ(password.size(), 5u + 1 + 6 + 5) << password;
  EXPECT_EQ(password.substr(5, 7), "Esecret");
  r = RunCommand("unzip -t -P " + ShellQuote(password) + " " + ShellQuote(archive) + " </dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = RunCommand("zipinfo " + ShellQuote(archive));
  ASSERT_EQ(r.exitCode, 0) << r.output;

  // Each export draws a new one.
  ASSERT_EQ(ExportTableFile(Types(), Out("t.zip"), "wrong"), kExportOk);
  // The second export to the same target replaces the archive, and its comment gives a different
  // password.
  EXPECT_NE(DecryptLongString(ArchiveComment(archive), ""), password);
}

// Restores the real file layer whatever happens.
struct FilesGuard {
  // SetFiles returns the layer it replaces. The destructor puts it back even when an ASSERT leaves
  // the test early.
  explicit FilesGuard(FileApi* api) : old(SetFiles(api)) {}
  ~FilesGuard() { SetFiles(old); }
  FileApi* old;
};

TEST_F(ExportTest, AnExportFailingAtAnyWriteLeavesNothingBehind) {
  MakeDaily(300);
  for (const char* target : {"f.sql", "f.dbf", "f.xch", "f.btb", "f.zip"}) {
    FaultyFileApi faulty(Files());
    FilesGuard guard(&faulty);
    // A clean run first counts the writes, syncs and renames this target needs. The loop below
    // then fails each of those calls in turn.
    ASSERT_EQ(ExportTableFile(Daily(), Out(target), kAppPassword), kExportOk) << target;
    const int writes = faulty.Calls(FileOp::kWrite);
    const int syncs = faulty.Calls(FileOp::kSync);
    const int renames = faulty.Calls(FileOp::kRename);
    ASSERT_GT(writes, 0) << target;
    fs::remove_all(dir_ / "out");
    struct Fault {
      FileOp op;
      int count;
    };
    for (const Fault& f : {Fault{FileOp::kWrite, writes}, Fault{FileOp::kSync, syncs}, Fault{FileOp::kRename, renames}}) {
      for (int n = 1; n <= f.count; ++n) {
        // Faults are cleared and counts reset so that n counts calls from the start of this export
        // alone.
        faulty.ClearFaults();
        faulty.ResetCounts();
        faulty.FailNth(f.op, n, winerr::kDiskFull, 3);
        const int result = ExportTableFile(Daily(), Out(target), kAppPassword);
        EXPECT_NE(result, kExportOk) << target << " op " << static_cast<int>(f.op) << " call " << n;
        if (result == kExportZipFailed) {
          // Only the archive was lost: the complete records stand in for it.
          EXPECT_EQ(OutEntries(), std::vector<std::string>{"f.btb"}) << "call " << n;
          // The records left behind are complete: 300 lines of 220 bytes plus the closing Ctrl-Z,
          // 66001 bytes.
          EXPECT_EQ(fs::file_size(Out("f.btb")), 300u * 220 + 1) << "call " << n;
        } else {
          EXPECT_EQ(OutEntries(), std::vector<std::string>{})
              << target << " op " << static_cast<int>(f.op) << " call " << n;
        }
        fs::remove_all(dir_ / "out");
      }
    }
  }
}

// An infinity or NaN (a figure whose sums overflowed) has no SQL or dBASE
// form: those exports fail and leave nothing, instead of a dump no database
// loads. The largest and smallest finite values do load, unchanged.
TEST_F(ExportTest, ValuesTheTargetCannotReadStopTheExportAndExtremesLoadIntoMariaDb) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    std::vector<TypesRow> rows = SomeTypesRows();
    // Only the second row's AMOUNT is unwritable, so the first row exports normally before the bad
    // value is reached.
    rows[1].amount = bad;
    DefineTypesTable(Types(), "secret");
    InsertTypesRows(Types(), "secret", rows);
    for (const char* target : {"bad.sql", "bad.dbf"}) {
      Progress progress;
      EXPECT_EQ(ExportTableFile(Types(), Out(target), "secret", progress.Proc(), 77), kExportValueUnwritable)
          << target << " " << bad;
      EXPECT_EQ(OutEntries(), std::vector<std::string>{}) << target << " " << bad;
      ASSERT_FALSE(progress.calls.empty());
      // The last progress message names the field that stopped the export.
      EXPECT_NE(progress.calls.back().message.find("AMOUNT"), std::string::npos) << progress.calls.back().message;
    }
    // The raw form carries the value as it is stored.
    EXPECT_EQ(ExportTableFile(Types(), Out("bad.btb"), "secret"), kExportOk) << bad;
    fs::remove_all(dir_ / "out");
    // The table's four files are removed so the next value defines a new table instead of adding
    // rows to this one.
    for (const char* ext : {"dat", "ix", "dia", "def"}) fs::remove(dir_ / (std::string("types.") + ext));
  }

  // Too wide for the dBASE field F 15.3: refused there as well.
  {
    std::vector<TypesRow> rows = SomeTypesRows();
    // With three decimals, 1e12 is "1000000000000.000", 17 characters, which cannot fit the 15 of
    // an F 15.3 field.
    rows[0].amount = 1e12;
    DefineTypesTable(Types(), "secret");
    InsertTypesRows(Types(), "secret", rows);
    EXPECT_EQ(ExportTableFile(Types(), Out("wide.dbf"), "secret"), kExportValueUnwritable);
    EXPECT_EQ(OutEntries(), std::vector<std::string>{});
    for (const char* ext : {"dat", "ix", "dia", "def"}) fs::remove(dir_ / (std::string("types.") + ext));
  }

  const double extremes[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                             1.5e300, 1e21, 999999999999999.9, 123456789.125, 0.1};
  std::vector<TypesRow> rows;
  for (const double v : extremes) {
    // Each row copies the second sample row and changes only AMOUNT. IDs 1 to 7 follow the array
    // order, so ORDER BY ID lines the results up with extremes.
    TypesRow r = SomeTypesRows()[1];
    r.amount = v;
    rows.push_back(r);
  }
  DefineTypesTable(Types(), "secret");
  InsertTypesRows(Types(), "secret", rows);
  ASSERT_EQ(ExportTableFile(Types(), Out("extremes.sql"), "secret"), kExportOk);
  MariaDb db;
  ASSERT_TRUE(db.Start()) << db.Error();
  ASSERT_EQ(db.Sql("CREATE DATABASE kv").exitCode, 0);
  CommandResult r = db.Load(Out("extremes.sql"), "kv");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = db.Sql("SELECT AMOUNT FROM btf_types ORDER BY ID", "kv");
  const std::vector<std::string> loaded = Lines(r.output);
  ASSERT_EQ(loaded.size(), std::size(extremes)) << r.output;
  for (std::size_t i = 0; i < loaded.size(); ++i)
    EXPECT_EQ(std::strtod(loaded[i].c_str(), nullptr), extremes[i]) << loaded[i];
  db.Stop();
}

// The private folder of an export holds deciphered records: one that a
// killed export left is removed by the next export to that folder, while
// one that another export is using stays.
TEST_F(ExportTest, AWorkFolderLeftByAKilledExportIsRemovedByTheNext) {
  MakeDaily(5);
  const fs::path left = dir_ / "out/.kvexport-aB3dE9";
  const fs::path unlocked = dir_ / "out/.kvexport-Zz0000";
  const fs::path busy = dir_ / "out/.kvexport-q1w2e3";
  const fs::path starting = dir_ / "out/.kvexport-n3w000";
  // The folders are: left has a lock file and records but no holder; unlocked has no lock file and
  // is aged below; busy is locked by this process; starting is new with no lock.
  for (const fs::path& p : {left, unlocked, busy, starting}) fs::create_directories(p);
  std::ofstream(left / "ravod.btb") << "deciphered records";
  std::ofstream(left / ".lock");
  std::ofstream(busy / ".lock");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Only unlocked is back-dated by an hour. starting keeps the current time, which is what lets it
  // survive.
  fs::last_write_time(unlocked, old);
  // Another export at work holds its lock.
  int held = -1;
  ASSERT_EQ(Files().Open((busy / ".lock").string(), FileOpenFlags{true, false, false, false}, held), 0u);
  // Holding a lock on the first byte of busy's lock file stands for another export at work.
  ASSERT_EQ(Files().Lock(held, 0, 1), 0u);

  ASSERT_EQ(ExportTableFile(Daily(), Out("days.sql"), kAppPassword), kExportOk);
  // The lock is released only after the export, so the lock was held for the whole run.
  Files().Close(held);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(unlocked));
  EXPECT_TRUE(fs::exists(busy / ".lock"));
  EXPECT_TRUE(fs::exists(starting));  // made a moment ago, not locked yet
  // The exporting run's own work folder is gone as well; only the two protected folders and the
  // result remain.
  EXPECT_EQ(OutEntries(), (std::vector<std::string>{".kvexport-n3w000", ".kvexport-q1w2e3", "days.sql"}));
}

// Runs `meanwhile` once, right after the first file is made inside an
// export's work folder: another export starting at that moment.
class FirstWorkFileHook final : public testsupport::PassThroughFileApi {
 public:
  FirstWorkFileHook(FileApi& inner, std::function<void()> meanwhile)
      : PassThroughFileApi(inner), meanwhile_(std::move(meanwhile)) {}
  // Opens through the inner layer first, so meanwhile runs only after a file has really been
  // created inside a work folder.
  uint32_t Open(const std::string& path, const FileOpenFlags& flags, int& handle) override {
    const uint32_t rc = inner_.Open(path, flags, handle);
    if (rc == 0 && flags.create && meanwhile_ && path.find("/.kvexport-") != std::string::npos) {
      // meanwhile_ is moved out and cleared before it runs. The nested export goes through this
      // same hook, and this keeps it from firing again inside itself.
      auto run = std::move(meanwhile_);
      meanwhile_ = nullptr;
      run();
    }
    return rc;
  }

 private:
  std::function<void()> meanwhile_;
};

// An export that starts while another is still making its work folder never
// takes that folder for a leftover: both finish.
TEST_F(ExportTest, AnExportStartingBesideAnotherLeavesItsWorkFolderAlone) {
  MakeDaily(5);
  MakeMonthly(3);
  // other keeps 1 unless the hook ran the second export, so a hook that never fired does not pass
  // as success.
  int other = 1;
  FirstWorkFileHook hook(Files(), [&] { other = ExportTableFile(Monthly(), Out("months.sql"), kAppPassword); });
  // The hook stays installed for the whole first export, so the second export runs inside its
  // first work-file open.
  FileApi* previous = SetFiles(&hook);
  const int rc = ExportTableFile(Daily(), Out("days.sql"), kAppPassword);
  SetFiles(previous);
  EXPECT_EQ(other, kExportOk);
  EXPECT_EQ(rc, kExportOk);
  // Both results are in place and neither work folder is left.
  EXPECT_EQ(OutEntries(), (std::vector<std::string>{"days.sql", "months.sql"}));
}

TEST_F(ExportTest, OpenAndReadErrorsComeBackAndLeaveNoFile) {
  MakeDaily(50);
  // A wrong password opens nothing outside a ZIP export.
  EXPECT_EQ(ExportTableFile(Daily(), Out("w.sql"), "wrong"), 51);
  EXPECT_EQ(ExportTableFile(dir_ / "missing.dat", Out("m.dbf"), kAppPassword), kBtFileNotFound);
  // A data file of the older Recbase layout is refused, not packed empty.
  DefineDayMonthTable(dir_ / "old.dat", true);
  // The data file that was just defined is overwritten, so the export meets a file that does not
  // hold the layout DefineDayMonthTable wrote.
  std::ofstream(dir_ / "old.dat", std::ios::binary) << "FC" << std::string(500, '\0');
  EXPECT_GT(ExportTableFile(dir_ / "old.dat", Out("o.zip"), kAppPassword), 0);
  EXPECT_EQ(OutEntries(), std::vector<std::string>{});

  // The disk gives up in the middle of the walk: that is no end of file.
  // The engine's retries need not wait here.
  const SleepFn oldSleep = SetSleep([](int) {});
  for (const char* target : {"r.sql", "r.dbf"}) {
    FaultyFileApi faulty(Files());
    FilesGuard guard(&faulty);
    int seen = 0;
    const int result = ExportTableFile(
        Daily(), Out(target), kAppPassword,
        [&](const std::string&, const std::string&, std::int32_t, std::int32_t, const std::string&, std::intptr_t) {
          // On the tenth progress call, reads start failing, so the walk breaks off after some
          // records have been read.
          if (++seen == 10) faulty.FailFrom(FileOp::kRead, 1, winerr::kIoDevice);
        });
    EXPECT_GT(result, 0) << target;
    // A read failure must come back as an error, not as the end-of-file code that would end the
    // walk as if it had finished.
    EXPECT_NE(result, kBtEndOfFile) << target;
    EXPECT_EQ(OutEntries(), std::vector<std::string>{}) << target;
  }
  SetSleep(oldSleep);
}

TEST_F(ExportTest, FailedPackingKeepsTheRawRecords) {
  MakeDaily(10);
  // A folder where the archive should go makes the archive impossible.
  fs::create_directories(dir_ / "out/k.btb.zip/inside");
  EXPECT_EQ(ExportTableFile(Daily(), Out("k.zip"), kAppPassword), kExportZipFailed);
  // The raw records stay as k.btb, and the folder that was in the way is left untouched.
  EXPECT_EQ(OutEntries(), (std::vector<std::string>{"k.btb", "k.btb.zip"}));
  ASSERT_EQ(ExportTableFile(Daily(), Out("same.btb"), kAppPassword), kExportOk);
  EXPECT_EQ(ReadFile(Out("k.btb")), ReadFile(Out("same.btb")));
}

// The dBASE files of the daily and the types table byte for byte as the
// writer wrote them before it was built of its file, buffer and field-access
// objects (checksums taken then; the date of the last update, bytes 1 to 3,
// left out).
TEST_F(ExportTest, DbfFilesAreByteForByteThoseOfTheEarlierWriter) {
  MakeDaily(25);
  DefineTypesTable(Types(), "secret");
  InsertTypesRows(Types(), "secret", SomeTypesRows());
  const struct {
    std::string source;
    const char* target;
    std::string password;
    std::size_t size;
    std::uint32_t crc;
  } cases[] = {{Daily(), "days.dbf", kAppPassword, 7981, 0x455753be}, {Types(), "types.dbf", "secret", 1054, 0x6583dcd3}};
  for (const auto& c : cases) {
    ASSERT_EQ(ExportTableFile(c.source, Out(c.target), c.password), kExportOk) << c.target;
    std::string bytes = ReadFile(Out(c.target));
    ASSERT_GT(bytes.size(), 4u);
    // replace(1, 3, 3, '\0') overwrites the three date bytes in place, so the size stays the same.
    bytes.replace(1, 3, 3, '\0');
    EXPECT_EQ(bytes.size(), c.size) << c.target;
    // On a mismatch the message shows the checksum actually found, in hex.
    EXPECT_EQ(Crc32(bytes), c.crc) << c.target << std::hex << " 0x" << Crc32(bytes);
  }
}

// The general-purpose flags of the archive's first local header.
unsigned FirstEntryFlags(const std::string& archive) {
  const std::string bytes = ReadFile(archive);
  // A local file header starts with "PK\x03\x04", and its general-purpose flag word is the
  // little-endian pair at offsets 6 and 7.
  if (bytes.size() < 8 || bytes.compare(0, 4, "PK\x03\x04") != 0) return 0xFFFFFFFF;
  return static_cast<unsigned char>(bytes[6]) | static_cast<unsigned char>(bytes[7]) << 8;
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type. A failed stat gives 0.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Czech names reach unzip and 7-Zip as they are, and what they extract is
// the owner's alone.
TEST_F(ExportTest, ArchiveEntryNamesAreUtf8AndTheEntriesPrivate) {
  MakeDaily(12);
  ASSERT_EQ(ExportTableFile(Daily(), Out("přehled dní.zip"_cp.str()), kAppPassword), kExportOk);
  const std::string archive = dir_ / "out/přehled dní.btb.zip";
  ASSERT_TRUE(fs::exists(archive));
  // In the ZIP format, bit 11 (0x0800) of the general-purpose flags marks entry names as UTF-8.
  EXPECT_EQ(FirstEntryFlags(archive) & 0x0800u, 0x0800u) << "no UTF-8 flag";
  // A UTF-8 locale makes zipinfo, unzip and 7z print and create the Czech names as UTF-8 bytes.
  const std::string utf8 = "LC_ALL=C.UTF-8 ";
  CommandResult r = RunCommand(utf8 + "zipinfo " + ShellQuote(archive));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // zipinfo lists the Unix mode stored for each entry, and it must be owner read-write only.
  EXPECT_NE(r.output.find("-rw-------"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("-rw-rw-rw-"), std::string::npos) << r.output;
  r = RunCommand(utf8 + "zipinfo -1 " + ShellQuote(archive));
  EXPECT_EQ(r.output, "přehled dní.btb\npřehled dní.des\n");
  r = RunCommand(utf8 + "7z l -ba -slt " + ShellQuote(archive) + " </dev/null");
  EXPECT_NE(r.output.find("Path = přehled dní.btb\n"), std::string::npos) << r.output;

  ASSERT_EQ(ExportTableFile(Daily(), Out("same.btb"), kAppPassword), kExportOk);
  const std::string records = ReadFile(Out("same.btb"));
  const fs::path byUnzip = dir_ / "unzip", by7z = dir_ / "7z";
  // Under umask 022 an extracted file could be 0644, so a 0600 result comes from the mode stored
  // in the archive.
  r = RunCommand("umask 022 && " + utf8 + "unzip -q " + ShellQuote(archive) + " -d " + ShellQuote(byUnzip) +
                 " </dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = RunCommand("umask 022 && " + utf8 + "7z x -y " + ShellQuote(archive) + " -o" + ShellQuote(by7z) +
                 " </dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const fs::path& dir : {byUnzip, by7z}) {
    const fs::path btb = dir / "přehled dní.btb";
    ASSERT_TRUE(fs::exists(btb)) << dir;
    EXPECT_TRUE(ReadFile(btb.string()) == records) << dir;
    EXPECT_EQ(ModeOf(btb), 0600u) << dir;
  }
}

struct UmaskGuard {
  // umask returns the previous mask, which the destructor puts back.
  explicit UmaskGuard(mode_t m) : old(::umask(m)) {}
  ~UmaskGuard() { ::umask(old); }
  mode_t old;
};

// Under the usual umask, the folders the export makes (its work folder, a
// target folder that did not exist) are 0700 and every file it makes 0600,
// in the work folder as it runs and in place at the end; a folder that was
// there keeps its mode.
TEST_F(ExportTest, WhatTheExportCreatesIsTheOwnersAlone) {
  MakeDaily(6);
  UmaskGuard umask022(022);
  fs::create_directories(dir_ / "kept");
  // A folder that was already there, with mode 0755, must keep that mode after exports write into
  // it.
  fs::permissions(dir_ / "kept", fs::perms(0755));
  struct Case {
    const char* target;
    const char* result;
    const char* made;  // a folder the export makes, "" for none
  };
  // A .txt target becomes .sql and needs new/ and new/sub/ to be made, and a .zip into a missing
  // x/ becomes x/d.btb.zip. The other cases write into the existing kept/.
  const Case cases[] = {{"new/sub/d.txt", "new/sub/d.sql", "new"}, {"kept/d.dbf", "kept/d.dbf", ""},
                        {"kept/d.btb", "kept/d.btb", ""},          {"x/d.zip", "x/d.btb.zip", "x"},
                        {"kept/d.xch", "kept/d.xch", ""}};
  for (const Case& c : cases) {
    const fs::path target = dir_ / c.target;
    int checked = 0;
    // Looked at on the first record's progress call.
    const TExportProgressProc look = [&](const std::string&, const std::string&, std::int32_t, std::int32_t,
                                         const std::string& message, std::intptr_t) {
      // Checks only once, on the first call with an empty message, which skips notices such as the
      // DBF blob announcement.
      if (checked > 0 || !message.empty()) return;
      // The work folder sits in the target's parent folder, beside where the result will go.
      for (const auto& work : fs::directory_iterator(target.parent_path())) {
        if (!work.path().filename().string().starts_with(".kvexport-")) continue;
        EXPECT_EQ(ModeOf(work.path()), 0700u) << c.target;
        for (const auto& f : fs::directory_iterator(work.path())) {
          EXPECT_EQ(ModeOf(f.path()), 0600u) << c.target << ": " << f.path().filename();
          ++checked;
        }
      }
    };
    ASSERT_EQ(ExportTableFile(Daily(), target.string(), kAppPassword, look), kExportOk) << c.target;
    // At least two files, the lock and the output being written, must have been seen and checked.
    EXPECT_GE(checked, 2) << c.target << ": the lock and the output";
    EXPECT_EQ(ModeOf(dir_ / c.result), 0600u) << c.result;
    if (*c.made) {
      // Walks up from the target's parent to the test's temp folder. For the first case that
      // checks both new/sub and new.
      for (fs::path p = target.parent_path(); p != fs::path(dir_.Path()); p = p.parent_path()) EXPECT_EQ(ModeOf(p), 0700u) << p;
    }
  }
  EXPECT_EQ(ModeOf(dir_ / "kept"), 0755u);
}

}  // namespace
}  // namespace kv
