// Tables whose records are longer than this program's layout: a descriptor of a
// newer or edited layout keeps a field after ours. Every command and every view
// works on such a table exactly as on one of the layout (the sanitizer build
// shows any read or write past a record buffer), a record the program updates
// keeps the bytes past the layout, and one it adds has zeros there.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/cmdjournal.h"
#include "app/daystore.h"
#include "app/mainview.h"
#include "app/modeeditor.h"
#include "app/overview.h"
#include "app/pndimport.h"
#include "app/ravoimport.h"
#include "app/statistics.h"
#include "app/support/importfixture.h"
#include "app/tablerecord.h"
#include "dbengine/bttablestruct.h"
#include "export/btexport.h"
#include "support/faultyfile.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::CrLfText;
using testsupport::Day;
using testsupport::WriteBytes;

// Bytes of the field the program does not know.
constexpr std::size_t kExtra = 64;

struct LongTable {
  const char* name;
  std::string DataStore::*path;
  std::unique_ptr<TBtTable> DataStore::*table;
  std::size_t layout;  // bytes of this program's record
};

const LongTable kTables[] = {
    {"modes", &DataStore::SettlementPath, &DataStore::SettlementTable, SettlementModeRecord::kSize},
    {"daily", &DataStore::DailyPath, &DataStore::DailyTable, DayRecord::kSize},
    {"monthly", &DataStore::MonthlyPath, &DataStore::MonthlyTable, DayRecord::kSize},
    {"periods", &DataStore::VbPeriodPath, &DataStore::VbPeriodTable, VbPeriodRecord::kSize},
    {"raw", &DataStore::RawPath, &DataStore::RawTable, RawDayRecord::kSize},
    {"pnd", &DataStore::PndPath, &DataStore::PndTable, PndDayRecord::kSize},
};

void PrintTo(const LongTable& t, std::ostream* os) { *os << t.name; }

std::string Cp(const fs::path& p) { return Utf8ToCp1250(p.string()); }

// Writes the table's descriptor anew with the layout's fields and keys and a
// field after them, and removes its data, so that the next open creates the
// table with the longer record.
void Lengthen(const std::string& path) {
  CloseAllTables();
  const fs::path data(Cp1250ToUtf8(path));
  for (const auto& e : fs::directory_iterator(data.parent_path()))
    if (e.path().stem() == data.stem() && e.path().extension() != ".def") fs::remove(e.path());
  const std::string def = Cp(fs::path(data).replace_extension(".def"));
  std::unique_ptr<TbtTableStruct> layout;
  ASSERT_EQ(LoadTableDefinition(def, layout), 0);
  TbtTableStruct longer;
  for (int i = 0; i < layout->FieldCount(); ++i) {
    const TbtRecField* f = layout->FieldByIndex(i);
    longer.AddField(f->name, f->type, f->size);
  }
  longer.AddByteArrayField("Pozdeji", static_cast<int>(kExtra));
  for (int i = 0; i < layout->Indexes()->Count(); ++i) {
    const TbtIndex* index = layout->Indexes()->GetIndex(i);
    std::string names;
    for (int s = 0; s < index->SegmentCount(); ++s)
      names += (s ? "," : "") + layout->FieldNameByOffset(index->GetSegment(s)->offset);
    if (index->IsAutoInc())
      longer.AddSingleFieldIndex(names, index->Kind());
    else
      longer.AddIndex(names, 0, index->Kind());
  }
  longer.SetPassword(layout->GetPassword());
  longer.SetCryptMode(layout->GetCryptMode());
  ASSERT_TRUE(longer.SaveDefinition(def));
}

// The bytes past the layout of every record, in key-0 order.
std::vector<std::vector<std::uint8_t>> Tails(const LongTable& lt) {
  TableScope tables;
  const bool opened = !Store().SettlementTable;
  OpenSettlementTable();
  TBtTable& t = *(Store().*lt.table);
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::uint8_t> b(static_cast<std::size_t>(t.RecordLength()));
  for (std::int32_t s = t.GetFirst(0); s == 0; s = t.GetNext()) {
    t.GetRecord(b.data());
    out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(lt.layout), b.end());
  }
  if (opened) CloseSettlementTable();
  return out;
}

// What the tests write past the layout: bytes no zero-fill can give back.
std::vector<std::uint8_t> Stamp() {
  std::vector<std::uint8_t> v(kExtra);
  for (std::size_t i = 0; i < kExtra; ++i) v[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  return v;
}
// Gives every record's bytes past the layout the stamp.
void StampTails(const LongTable& lt) {
  TableScope tables;
  const bool opened = !Store().SettlementTable;
  OpenSettlementTable();
  TBtTable& t = *(Store().*lt.table);
  std::vector<std::uint8_t> b(static_cast<std::size_t>(t.RecordLength()));
  const std::vector<std::uint8_t> stamp = Stamp();
  for (std::int32_t s = t.GetFirst(0); s == 0; s = t.GetNext()) {
    t.GetRecord(b.data());
    std::copy(stamp.begin(), stamp.end(), b.begin() + static_cast<std::ptrdiff_t>(lt.layout));
    t.SetRecord(b.data());
    ASSERT_EQ(t.Update(), 0);
  }
  if (opened) CloseSettlementTable();
}

std::string PortalMonth(int from, int to, int m, int y) {
  std::vector<std::string> lines{
      "Datum;PV (kWh);Prodej (kWh);Koupit (kWh);Spotřeba (kWh);Vlastní spotř. fotovoltaiky (kWh)"_cp};
  for (int d = from; d <= to; ++d) {
    char line[96];
    std::snprintf(line, sizeof line, "%02d.%02d.%04d;99;%d;%d;%d,5;1,5", d, m, y, 5 + d % 7, 2 + d % 3, 3 + d % 3);
    lines.push_back(line);
  }
  return CrLfText(lines);
}

std::string PndReport(const std::vector<std::int32_t>& days) {
  std::vector<std::string> lines{"Datum;VYROBA [kWh];Status;SPOTREBA [kWh];Status"};
  const std::string ok = "naměřená data OK"_cp;
  for (std::int32_t day : days) {
    // A stamp at midnight closes the day before.
    const std::string stamp = DateFunc::SerialDateToString("dd.mm.yyyy", day + 1, ' ') + " 00:00";
    lines.push_back(stamp + ";" + std::to_string(4 + day % 5) + ",25;" + ok + ";" + std::to_string(3 + day % 4) +
                    ",75;" + ok);
  }
  return CrLfText(lines);
}

// What the store holds, in key-0 order.
struct Tables {
  std::vector<SettlementModeRecord> modes;
  std::vector<DayRecord> daily, monthly;
  std::vector<VbPeriodRecord> periods;
  std::vector<RawDayRecord> raw;
  std::vector<PndDayRecord> pnd;
  bool operator==(const Tables&) const = default;
};

// What the views show, line by line.
using Views = std::vector<std::string>;

struct Outcome {
  std::vector<Tables> tables;  // after each stage
  std::vector<Views> views;
  bool operator==(const Outcome&) const = default;
};

class LongRecordTest : public testsupport::ImportTest {
 protected:
  // A store of its own in `sub`, with the battery in March 2024, and the given
  // table's records longer than the layout.
  void UseStore(const std::string& sub, const LongTable* longer) {
    ResetDataStore();
    folder = dir.path() / sub;
    fs::create_directories(folder);
    ui.ProgramFile = Cp(folder / "kalvento");
    InitDataStore();
    if (longer) Lengthen(Store().*longer->path);
    SetModes({Mode(Day(1, 1, 2020), 2000, 3000, 1500), Mode(Day(10, 3, 2024), -12, 3000, 1500),
              Mode(Day(1, 4, 2024), 2000, 3000, 1500)});
  }

  ImportResult Portal(const std::string& name, const std::string& text) {
    WriteBytes(folder / name, text);
    return ImportRavoReportFile(Cp(folder / name), hooks);
  }
  ImportResult Cez(const std::string& name, const std::vector<std::int32_t>& days) {
    WriteBytes(folder / name, PndReport(days));
    return ImportPndDataFile(Cp(folder / name), hooks);
  }
  void DeleteNewestMonth() {
    ui.Answer(MsgPressed::Yes);
    RunDeleteCommand([](const std::vector<std::string>&) { return 0; });
  }

  static Tables Take() {
    Tables t;
    t.daily = Daily();
    t.monthly = Monthly();
    t.periods = Periods();
    t.raw = RawDays();
    t.pnd = PndDays();
    OpenSettlementTable();
    t.modes = ReadModes(*Store().SettlementTable);
    CloseSettlementTable();
    return t;
  }

  // The main view's snapshot, both overview grids, the statistics of both
  // ranges and the differences' memo.
  Views Look() {
    Views v;
    {
      TableScope tables;
      DataStore& st = Store();
      const MainViewData d = ReadMainViewData(*st.DailyTable, *st.MonthlyTable, *st.RawTable, *st.PndTable,
                                              Day(15, 6, 2024), false);
      v.push_back(std::to_string(d.dailyCount) + " " + std::to_string(d.monthlyCount) + " " +
                  std::to_string(d.lastDay) + " " + std::to_string(d.lastPndDay) + " " +
                  std::to_string(d.lastRawDay) + " " + std::to_string(d.pndAfterRaw.size()));
      if (d.lastMonth)
        v.push_back(FormatMoney(d.lastMonth->ProdejKc, false) + FormatMoney(d.lastMonth->UhradaKc, false));
    }
    OverviewChoice choice;
    choice.quantities.fill(true);
    choice.celkem = true;
    const std::vector<TRokData> years = LoadYearData(ReadMonthlyTable());
    for (int layout : {1, 2})
      for (const auto& row : FillOverviewGrid(layout, years, choice).cells) v.insert(v.end(), row.begin(), row.end());
    for (bool last12 : {false, true})
      for (const auto& lines : BuildStatistics(ReadStatisticsSnapshot(), last12, Day(15, 6, 2024)).lb)
        v.insert(v.end(), lines.begin(), lines.end());
    if (const auto memo = ComputeDifferenceStatistics()) v.insert(v.end(), memo->begin(), memo->end());
    return v;
  }

  // Every command the program has, in an order that makes each do its work:
  // imports (with a battery period opened and closed), ČEZ days with their
  // recompute, mode changes, deletes with and without a period; the views
  // between; the exports of every table at the end.
  Outcome RunEveryCommand() {
    Outcome o;
    EXPECT_EQ(Portal("feb.csv", PortalMonth(1, 29, 2, 2024)), ImportResult::Imported);
    EXPECT_EQ(Portal("mar.csv", PortalMonth(1, 31, 3, 2024)), ImportResult::Imported);
    // ČEZ days over the last third of February, the start of March and past
    // the portal's days into April.
    std::vector<std::int32_t> cezDays;
    for (std::int32_t day = Day(20, 2, 2024); day <= Day(10, 3, 2024); ++day) cezDays.push_back(day);
    cezDays.insert(cezDays.end(), {Day(1, 4, 2024), Day(2, 4, 2024)});
    EXPECT_EQ(Cez("pnd.csv", cezDays), ImportResult::Imported);
    o.tables.push_back(Take());
    o.views.push_back(Look());

    EXPECT_EQ(Portal("apr.csv", PortalMonth(1, 30, 4, 2024)), ImportResult::Imported);
    EXPECT_EQ(ChangeMode(Day(1, 4, 2024), ModeValues{Day(1, 4, 2024), 2100, 1500, 3000}), 0);
    EXPECT_TRUE(RecomputeAll(false));
    o.tables.push_back(Take());
    o.views.push_back(Look());

    DeleteNewestMonth();  // April, with a battery period: the recompute runs
    EXPECT_EQ(ChangeMode(Day(10, 3, 2024), std::nullopt), 0);
    EXPECT_TRUE(RecomputeAll(false));
    DeleteNewestMonth();  // March, no period left
    o.tables.push_back(Take());
    o.views.push_back(Look());

    // A start checks every table and finds nothing to tell.
    ResetDataStore();
    const std::size_t told = ui.Messages.size();
    InitDataStore();
    EXPECT_EQ(ui.Messages.size(), told);
    LoadSettlementModes();

    for (const LongTable& lt : kTables)
      for (const char* ext : {".dbf", ".sql"}) {
        const fs::path target = folder / "export" / (std::string(lt.name) + ext);
        EXPECT_EQ(ExportTableFile(Store().*lt.path, Cp(target), std::string(kTablePassword)), kExportOk)
            << lt.name << ext;
        EXPECT_GT(fs::file_size(target), 0u) << lt.name << ext;
      }
    for (const auto& m : ui.Messages) {
      EXPECT_NE(m.caption, "Chyba") << Cp1250ToUtf8(m.text);
      EXPECT_EQ(m.caption.find("Fatální"_cp), std::string::npos) << Cp1250ToUtf8(m.text);
    }
    return o;
  }

  fs::path folder;
};

class EveryCommandOnALongerRecord : public LongRecordTest, public testing::WithParamInterface<LongTable> {};

TEST_P(EveryCommandOnALongerRecord, GivesWhatTheLayoutGivesAndAddsZerosPastIt) {
  UseStore("layout", nullptr);
  const Outcome reference = RunEveryCommand();
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(reference.tables.size(), 3u);
  ASSERT_FALSE(reference.tables[1].periods.empty());  // the battery was met

  UseStore("longer", &GetParam());
  {
    TableScope tables;
    OpenSettlementTable();
    const std::int32_t length = (Store().*GetParam().table)->RecordLength();
    CloseSettlementTable();
    ASSERT_EQ(length, static_cast<std::int32_t>(GetParam().layout + kExtra));
  }
  const Outcome longer = RunEveryCommand();
  for (std::size_t i = 0; i < reference.tables.size(); ++i) EXPECT_EQ(longer.tables[i], reference.tables[i]) << i;
  for (std::size_t i = 0; i < reference.views.size(); ++i) EXPECT_EQ(longer.views[i], reference.views[i]) << i;

  const std::vector<std::uint8_t> zeros(kExtra, 0);
  for (const auto& tail : Tails(GetParam())) EXPECT_EQ(tail, zeros);
}

INSTANTIATE_TEST_SUITE_P(Tables, EveryCommandOnALongerRecord, testing::ValuesIn(kTables),
                         [](const testing::TestParamInfo<LongTable>& info) { return std::string(info.param.name); });

// A record the program updates keeps what lies past the layout.
TEST_F(LongRecordTest, UpdatesKeepTheBytesPastTheLayout) {
  struct Case {
    const LongTable& table;
    std::function<void()> before, update, check;
  };
  const Case cases[] = {
      // The month of a partly imported month is updated by the rest of it.
      {kTables[2], [&] { ASSERT_EQ(Portal("half.csv", PortalMonth(1, 15, 2, 2024)), ImportResult::Imported); },
       [&] { ASSERT_EQ(Portal("full.csv", PortalMonth(1, 29, 2, 2024)), ImportResult::Imported); },
       [&] { EXPECT_EQ(Daily().size(), 29u); }},
      // The battery period is closed by the first day of sale after it.
      {kTables[3], [&] { ASSERT_EQ(Portal("mar.csv", PortalMonth(1, 31, 3, 2024)), ImportResult::Imported); },
       [&] { ASSERT_EQ(Portal("apr.csv", PortalMonth(1, 30, 4, 2024)), ImportResult::Imported); },
       [&] {
         ASSERT_EQ(Periods().size(), 1u);
         EXPECT_EQ(Periods()[0].DoData, Day(31, 3, 2024));
       }},
      // A sale day that fails after it closed the period opens the period
      // again (its raw day is there already, so its raw insert fails).
      {kTables[3], [&] { ASSERT_EQ(Portal("mar.csv", PortalMonth(1, 31, 3, 2024)), ImportResult::Imported); },
       [&] {
         {
           TableScope tables;
           PutRecord(*Store().RawTable, RawDayOf(PortalDay(Day(1, 4, 2024), 5, 2, 1.5, 4, 6.5)));
           ASSERT_EQ(Store().RawTable->Insert(), 0);
         }
         EXPECT_THROW(Import({PortalDay(Day(1, 4, 2024), 5, 2, 1.5, 4, 6.5)}), EDayStoreError);
       },
       [&] {
         ASSERT_EQ(Periods().size(), 1u);
         EXPECT_EQ(Periods()[0].DoData, 0);
       }},
      // A mode's prices and its first day are changed.
      {kTables[0], [] {},
       [&] {
         ASSERT_EQ(ChangeMode(Day(1, 4, 2024), ModeValues{Day(1, 4, 2024), 2100, 1400, 3100}), 0);
         ASSERT_EQ(ChangeMode(Day(1, 4, 2024), ModeValues{Day(3, 4, 2024), 2200, 1400, 3100}), 0);
       },
       [&] {
         const std::vector<SettlementModeRecord> modes = Take().modes;
         ASSERT_EQ(modes.size(), 3u);
         EXPECT_EQ(modes[2].OdData, Day(3, 4, 2024));
         EXPECT_EQ(modes[2].VykupMW, 2200);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table.name);
    UseStore(std::string(c.table.name) + std::to_string(++n), &c.table);
    c.before();
    ASSERT_FALSE(Tails(c.table).empty());
    StampTails(c.table);
    c.update();
    c.check();
    for (const auto& tail : Tails(c.table)) EXPECT_EQ(tail, Stamp());
  }
}

// A mode change that cannot be made durable is taken back, and the mode's
// record keeps what lies past the layout - also a deleted mode that comes
// back.
TEST_F(LongRecordTest, ModeChangeTakenBackKeepsTheBytesPastTheLayout) {
  const LongTable& modes = kTables[0];
  struct Case {
    const char* what;
    std::optional<ModeValues> values;
  };
  const Case cases[] = {{"changed", ModeValues{Day(3, 4, 2024), 2200, 1400, 3100}}, {"deleted", std::nullopt}};
  for (const Case& c : cases) {
    int takenBack = 0;
    for (int nth = 1; nth < 100; ++nth) {
      SCOPED_TRACE(std::string(c.what) + ", sync " + std::to_string(nth) + " fails");
      UseStore(std::string(c.what) + std::to_string(nth), &modes);
      StampTails(modes);
      const std::vector<SettlementModeRecord> before = Take().modes;
      FaultyFileApi faulty(Files());
      FileApi* previous = SetFiles(&faulty);
      faulty.FailNth(FileOp::kSync, nth, winerr::kIoDevice);
      const std::int32_t status = ChangeMode(Day(1, 4, 2024), c.values);
      SetFiles(previous);
      if (status == 0) break;
      ++takenBack;
      EXPECT_EQ(Take().modes, before);
      for (const auto& tail : Tails(modes)) EXPECT_EQ(tail, Stamp());
    }
    EXPECT_GT(takenBack, 0);
  }
}

}  // namespace
}  // namespace kv
