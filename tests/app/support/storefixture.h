// A data store in a fresh temporary program folder, with fake UI services,
// and small helpers to put modes and days into it and read whole tables back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/datastore.h"
#include "app/daystore.h"
#include "app/maincommands.h"
#include "app/ravorec.h"
#include "app/recovery.h"
#include "app/tablerecord.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "settings/support/tempfiles.h"
#include "support/fakeui.h"

namespace kv::testsupport {

inline std::int32_t Day(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

// The distributor's figures of a day.
inline PndDayRecord PndDay(std::int32_t day, double over, double buy) {
  PndDayRecord p;
  p.Datum = day;
  p.Pretoky = over;
  p.Koupit = buy;
  return p;
}

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetDataStore();
    ui.ProgramFile = Utf8ToCp1250((dir.path() / "kalvento").string());
  }
  void TearDown() override { ResetDataStore(); }

  std::filesystem::path DataDir() const { return dir.path() / "Kalvento"; }

  // Writes bytes into the temporary folder; the file's path in CP1250.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path p = dir.path() / name;
    WriteBytes(p, bytes);
    return Utf8ToCp1250(p.string());
  }
  // The single message shown, as caption + ": " + text.
  std::string OnlyMessage() const {
    if (ui.Messages.size() != 1) return "messages: " + std::to_string(ui.Messages.size());
    return ui.Messages[0].caption + ": " + ui.Messages[0].text;
  }

  // Starts the store again as the program does (the main window reads the
  // modes as any window reads); the messages it showed.
  std::vector<MessageBoxRequest> Restart() {
    ResetDataStore();
    ui.Messages.clear();
    InitDataStore();
    ReadStoreAtStart(Store().StartPending ? 0 : kCommandWaitMs);
    return ui.Messages;
  }

  // Writes modes into the mode table and loads them into the lists.
  void SetModes(const std::vector<SettlementModeRecord>& modes) {
    OpenSettlementTable();
    TBtTable& t = *Store().SettlementTable;
    ASSERT_EQ(t.DeleteAllRecords(), 0);
    for (SettlementModeRecord m : modes) {
      m.AktVB = m.VykupMW < 0;
      PutRecord(t, m);
      ASSERT_EQ(t.Insert(), 0);
    }
    CloseSettlementTable();
    LoadSettlementModes();
  }
  static SettlementModeRecord Mode(std::int32_t from, std::int16_t sale, std::uint16_t energy, std::uint16_t distr) {
    SettlementModeRecord m;
    m.OdData = from;
    m.VykupMW = sale;
    m.NakupMW = energy;
    m.DistrMW = distr;
    return m;
  }

  static DayRecord PortalDay(std::int32_t day, double over, double buy, double own, double cons, double prod) {
    DayRecord d;
    d.Datum = day;
    d.Pretoky = over;
    d.Koupit = buy;
    d.OdberFVE = own;
    d.Spotreba = cons;
    d.VyrobaCelk = prod;
    return d;
  }

  // Days from `from` for `n` days with varied energies; every fifth day buys
  // more than it delivers so that a battery drains now and then.
  static std::vector<DayRecord> VariedDays(std::int32_t from, int n) {
    std::vector<DayRecord> out;
    for (int i = 0; i < n; ++i) {
      const double over = (i % 5 == 4) ? 1.5 : 8.0 + (i % 7);
      const double buy = (i % 5 == 4) ? 14.0 + (i % 3) : 3.0 + (i % 4) * 0.5;
      const double own = 4.0 + (i % 6) * 0.25;
      out.push_back(PortalDay(from + i, over, buy, own, buy + own, over + own));
    }
    return out;
  }

  // Stores days as an import does: one command, an empty previous-day buffer
  // at its start, raw values kept.
  static void Import(const std::vector<DayRecord>& days) {
    TableScope tables;
    DayRecord previous;
    for (DayRecord d : days) ComputeDayRecord(d, previous, IsLastDayOfMonth(d.Datum), true);
  }

  static void PutPnd(std::int32_t day, double over, double buy) {
    TableScope tables;
    PutRecord(*Store().PndTable, PndDay(day, over, buy));
    ASSERT_EQ(Store().PndTable->Insert(), 0);
  }

  // Every record of a table in key-0 order.
  template <class Rec>
  static std::vector<Rec> ReadAll(std::unique_ptr<TBtTable>& table) {
    TableScope tables;
    std::vector<Rec> out;
    for (std::int32_t s = table->GetFirst(0); s == 0; s = table->GetNext()) out.push_back(ReadCurrent<Rec>(*table));
    return out;
  }
  static std::vector<DayRecord> Daily() { return ReadAll<DayRecord>(Store().DailyTable); }
  static std::vector<DayRecord> Monthly() { return ReadAll<DayRecord>(Store().MonthlyTable); }
  static std::vector<RawDayRecord> RawDays() { return ReadAll<RawDayRecord>(Store().RawTable); }
  static std::vector<PndDayRecord> PndDays() { return ReadAll<PndDayRecord>(Store().PndTable); }
  static std::vector<VbPeriodRecord> Periods() { return ReadAll<VbPeriodRecord>(Store().VbPeriodTable); }

  TempDir dir;
  FakeUi ui;
  FakeUi::Installed installed{ui};
};

}  // namespace kv::testsupport
