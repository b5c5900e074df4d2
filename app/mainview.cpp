/*
 * Turns a snapshot of the daily, monthly, raw and ČEZ tables into the main window's texts, colours
 * and layout. ReadMainViewData reads the counts, each table's last record and the ČEZ days after
 * the last raw day. BuildMainView then picks the layout from the modes of the last stored day and
 * of today, and fills only the boxes that this layout shows. ShowVirtualBattery adds the ČEZ-only
 * days through AddPndTail, and the zeroing month set by ShowModeText decides whether its help
 * button shows. Nothing here touches a widget.
 */
#include "app/mainview.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "app/tablerecord.h"
#include "app/tablewalk.h"
#include "dbengine/bttable.h"
#include "foundation/DateFunc.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"

namespace kv {

namespace {

constexpr std::string_view kDatePicture = "dd.mm.yyyy";

std::int64_t RoundKwh(double x) { return StrFunc::RoundToInt64Ext(static_cast<long double>(x)); }

std::string Padded(std::string_view s, std::size_t n) { return StrFunc::PadLeft(s, n); }

std::string DateText(std::int32_t day) {
  return day > 0 ? DateFunc::SerialDateToString(kDatePicture, day, ' ') : std::string();
}

// The mode of a day; a day without a mode reads as sale price 0 and zero prices.
struct DayMode {
  std::int32_t sale = 0, distr = 0, energy = 0;
};
DayMode ModeOf(std::int32_t day) {
  DayMode m;
  std::int32_t s, d, e;
  if (SettlementForDate(day, s, d, e)) m = {s, d, e};
  return m;
}

// The file a table was opened from, for the text of a failed read.
std::string PathOf(const TBtTable& t) {
  std::string path;
  t.GetFileName(path);
  return path;
}

// Last record of a table by key 0 into `out`; false when the table is empty.
template <typename Rec>
bool ReadLast(TBtTable& t, Rec& out) {
  // A failed read raises: a figure must not read as "no data".
  if (!LastRecord(t, PathOf(t), 0)) return false;
  // A table whose records are shorter than Rec is read as empty rather than decoded past its
  // record.
  if (t.RecordLength() < static_cast<std::int32_t>(Rec::kSize)) return false;
  out = ReadCurrent<Rec>(t);
  return true;
}

}  // namespace

std::string FormatMoney(double value, bool euro) {
  return Padded(StrFunc::FormatThousands(euro ? 2 : 0, ' ', value), 7);
}

std::string FormatVbCost(double value, bool euro) {
  return Padded(StrFunc::FormatThousands(euro ? 2 : 0, ' ', value), 9);
}

std::string FormatKwh(std::int64_t kwh) { return Padded(StrFunc::IntToShortStr(kwh), 9); }

std::string NoDataText() { return StrFunc::CenterStr("(no data)", 9); }

MainLayout SetLayoutMode(int mode, const MainLayoutDesign& d) {
  MainLayout l;
  l.mode = mode;
  switch (mode) {
    case 0:
      l.box3Top = d.top1;
      break;
    case 1:
      l.box1Visible = true;
      l.box1Top = d.top1;
      l.box3Top = d.top2;
      break;
    case 2:
      l.box2Visible = true;
      l.box2Top = d.top1;
      // Mode 2 puts the database box right under the battery box: with the default design 72 + 169
      // + 15 = 256, and the window is 256 + 81 + 76 = 413 high.
      l.box3Top = l.box2Top + d.height2 + 15;
      break;
    case 3:
      l.box1Visible = l.box2Visible = true;
      l.box1Top = d.top1;
      l.box2Top = d.top2;
      l.box3Top = d.top3;
      break;
    default:
      throw std::invalid_argument("SetLayoutMode: mode out of 0..3");
  }
  // Hidden boxes keep their design places.
  if (!l.box1Visible) l.box1Top = d.top1;
  if (!l.box2Visible) l.box2Top = d.top2;
  // Mode 0 with the default design gives 72 + 81 + 76 = 229.
  l.windowHeight = l.box3Top + d.height3 + 76;
  return l;
}

PndTail AddPndTail(bool withCost, std::int32_t lastRaw, std::span<const PndDayRecord> after, int zeroMonth,
                   bool yearlyModel, std::int32_t energyPrice, std::int32_t distrPrice) {
  PndTail t;
  // With no ČEZ-only days nothing is added and the help stays hidden.
  if (after.empty()) return t;
  double sumP = 0, sumK = 0;
  for (const auto& r : after) {
    sumP += r.Pretoky;
    sumK += r.Koupit;
  }
  const std::int32_t lastCez = after.back().Datum;
  // The sums are rounded once, after adding, so the added kWh are one rounding of the whole tail
  // rather than a sum of rounded days; the cost uses the unrounded sums.
  t.addOverflow = static_cast<double>(RoundKwh(sumP));
  t.addPurchase = static_cast<double>(RoundKwh(sumK));
  if (withCost) t.addCost = SplitTariffCost(energyPrice, distrPrice, sumP, sumK);
  // The help shows when the zeroing day, the last day of zeroMonth in the last raw day's year,
  // lies between the last raw day and the last ČEZ day. For example, with zeroMonth 12 it shows
  // once the tail reaches the last day of December. Otherwise the help shows for the continuous
  // model only.
  if (zeroMonth >= 1 && zeroMonth <= 12) {
    const std::int32_t year = lastRaw > 0 ? DateFunc::YearOfSerialDate(lastRaw) : 1600;
    const std::int32_t zeroDay = DateFunc::DMYToSerialDate(DateFunc::DaysInMonth(zeroMonth, year), zeroMonth, year);
    if (zeroDay >= 0 && lastRaw <= zeroDay && zeroDay <= lastCez) {
      t.helpShown = true;
      return t;
    }
  }
  t.helpShown = !yearlyModel;
  return t;
}

MainViewData ReadMainViewData(TBtTable& daily, TBtTable& monthly, TBtTable& raw, TBtTable& pnd,
                              std::int32_t today, bool euro) {
  MainViewData d;
  d.today = today;
  d.euro = euro;
  d.dailyCount = daily.RecordCount();
  d.monthlyCount = monthly.RecordCount();
  // Each read raises on an engine failure; an empty table only leaves its field at 0 or unset.
  if (DayRecord day; ReadLast(daily, day)) d.lastDay = day.Datum;
  if (PndDayRecord p; ReadLast(pnd, p)) d.lastPndDay = p.Datum;
  if (DayRecord m; ReadLast(monthly, m)) d.lastMonth = m;
  if (RawDayRecord r; ReadLast(raw, r)) d.lastRawDay = r.Datum;

  // ČEZ days after the last raw day, by key 0.
  PndDayRecord probe;
  // With no raw day the probe date is 0, so the walk collects the ČEZ records keyed above it.
  probe.Datum = d.lastRawDay;
  if (pnd.RecordLength() >= static_cast<std::int32_t>(PndDayRecord::kSize)) {
    std::string key = KeyOf(pnd, probe, 0);
    WalkRecords(
        pnd, PathOf(pnd), [&] { return pnd.FindGreater(key, 0); }, [&] { return pnd.GetNext(); },
        [&](TBtTable& t) {
          d.pndAfterRaw.push_back(ReadCurrent<PndDayRecord>(t));
          return true;
        });
  }
  return d;
}

std::string LastMonthCaption(bool sale, bool euro) {
  std::string s = sale ? std::string("Prodej"_cp) : std::string("Nákup"_cp);
  s += euro ? std::string(" €"_cp) : std::string(" Kč"_cp);
  return s;
}

LastMonthBox ShowLastMonth(const MainViewData& data) {
  LastMonthBox b;
  b.label7 = LastMonthCaption(true, data.euro);
  b.label8 = LastMonthCaption(false, data.euro);
  if (!data.lastMonth) return b;  // empty texts, window colours, Label11 hidden
  const DayRecord& m = *data.lastMonth;
  b.prodejkc = FormatMoney(m.ProdejKc, data.euro);
  b.nakupkc = FormatMoney(m.UhradaKc, data.euro);
  const double balance = m.ProdejKc - m.UhradaKc;
  b.platit = FormatMoney(balance, data.euro);
  // The balance picks the caption. Below 0, Label11 repeats the purchase caption on red; at 0 and
  // above, the sale caption on green. For example, a sale of 1200 and a payment of 1500 give -300,
  // which shows red.
  if (balance < 0) {
    b.label11 = b.label8;
    b.platitColour = FigureColour::Red;
  } else {
    b.label11 = b.label7;
    b.platitColour = FigureColour::Green;
  }
  b.label11Visible = true;
  return b;
}

BatteryBox ShowVirtualBattery(const MainViewData& data, bool yearlyModel, int zeroMonth) {
  BatteryBox b;
  b.label18 = data.euro ? std::string("Cena €"_cp) : std::string("Cena Kč"_cp);
  if (!data.lastMonth || data.lastMonth->RezimVB == 0) {
    b.pretokyvb = b.spotrebavb = b.stavvb = b.cenavb = NoDataText();
    // A help button left from an earlier refresh would explain figures that
    // are no longer shown.
    b.helpVisible = false;
    return b;
  }
  const DayRecord& m = *data.lastMonth;
  std::int64_t p, s, st;
  double cost;
  if (yearlyModel) {
    p = RoundKwh(m.RocniVBp);
    s = RoundKwh(m.RocniVBs);
    // The yearly model derives the state as rounded overflow minus rounded consumption; the
    // continuous model reads its own stored state.
    st = p - s;
    cost = m.RocniVBc;
    b.label12 = "Přetoky (kWh)"_cp;
    b.label13 = "Spotřeba  (kWh)"_cp;
  } else {
    p = RoundKwh(m.PridanoVB);
    s = RoundKwh(m.CerpaniVB);
    st = RoundKwh(m.NovyStavVB);
    cost = m.UhradaVB;
    b.label12 = "Přidáno (kWh)"_cp;
    b.label13 = "Čerpáno (kWh)"_cp;
  }
  const PndTail tail =
      AddPndTail(true, data.lastRawDay, data.pndAfterRaw, zeroMonth, yearlyModel, m.SazSilEl, m.SazDistr);
  b.helpVisible = tail.helpShown;
  p += RoundKwh(tail.addOverflow);
  s += RoundKwh(tail.addPurchase);
  // The tail moves the state by its net flow, rounded once: 40 kWh more overflow and 15 kWh more
  // purchase add 25.
  st += RoundKwh(tail.addOverflow - tail.addPurchase);
  cost += tail.addCost;
  // The continuous battery cannot go below empty, so only the yearly model can show a red state.
  if (!yearlyModel && st < 0) st = 0;
  b.pretokyvb = FormatKwh(p);
  b.spotrebavb = FormatKwh(s);
  b.stavvb = FormatKwh(st);
  b.stavvbColour = st < 0 ? FigureColour::Red : FigureColour::Green;
  b.cenavb = FormatVbCost(cost, data.euro);
  return b;
}

std::string ShowModeText(std::int32_t salePrice, int& zeroMonth) {
  if (salePrice == -13) return "Kontinuální režim bez nulování VB"_cp;
  zeroMonth = std::abs(salePrice);
  return "Nulování k poslednímu dni "_cp + std::to_string(zeroMonth) + ". měsíce"_cp;
}

MainView BuildMainView(const MainViewData& data, bool yearlyModel) {
  MainView v;
  v.daycount = Padded(StrFunc::IntToShortStr(data.dailyCount), 8);
  v.monthcount = Padded(StrFunc::IntToShortStr(data.monthlyCount), 5);
  v.posldatumravo = DateText(data.lastDay);
  v.posldatumcez = DateText(data.lastPndDay);

  // Today's mode gives the prices and decides whether the sale price shows; it is shown only
  // outside battery mode.
  const DayMode today = ModeOf(data.today);
  if (IsBatteryMode(today.sale)) {
    v.rezim = "Virtuální baterie"_cp;
    v.saleShown = false;
  } else {
    v.rezim = "Výkup"_cp;
    v.saleShown = true;
    v.vykup = Padded(StrFunc::IntToShortStr(today.sale), 7);
  }
  v.silovael = Padded(StrFunc::IntToShortStr(today.energy), 7);
  v.distrpopl = Padded(StrFunc::IntToShortStr(today.distr), 7);

  // An empty daily table stops here with layout 0, before the mode of any stored day is read.
  if (data.lastDay <= 0) {
    v.layout = 0;
    return v;
  }
  const DayMode last = ModeOf(data.lastDay);
  if (IsBatteryMode(last.sale)) v.label17 = ShowModeText(last.sale, v.zeroMonth);
  // Today's battery mode wins over the last day's for Label17 and the zeroing month. The last
  // day's mode is shown only when today is not a battery mode.
  if (IsBatteryMode(today.sale)) v.label17 = ShowModeText(today.sale, v.zeroMonth);

  // A mode change between the last stored day and today shows both boxes (3). Otherwise a positive
  // sale price shows the money box (1), and anything else the battery box (2).
  if (IsBatteryMode(last.sale) != IsBatteryMode(today.sale))
    v.layout = 3;
  else if (today.sale > 0)
    v.layout = 1;
  else
    v.layout = 2;  // a sale price of 0 goes with the battery

  // Only the layout's visibilities are used here; boxes it hides stay unset, so the window leaves
  // their widgets alone.
  const MainLayout l = SetLayoutMode(v.layout);
  if (l.box1Visible) v.lastMonth = ShowLastMonth(data);
  if (l.box2Visible) v.battery = ShowVirtualBattery(data, yearlyModel, v.zeroMonth);
  return v;
}

std::string VbHelpText(bool yearlyModel) {
  std::string s = "Je načteno více dat z ČEZu (portál naměřených dat),\r\nnež ze RAVO-portálu.\r\n\r\n"_cp;
  s += "Stav virt.baterie je orientační, "_cp;
  if (yearlyModel)
    s += "není zohledněno nulování na zlomu účtovacího období.\r\n\r\n"_cp;
  else
    s += "není zohledněna časová linka ukládání a čerpání.\r\n\r\n"_cp;
  s += "Cena je pro data pouze z ČEZu spočítána podle posledního měsíce, což nemusí 100% odpovídat realitě.\r\n\r\n"_cp;
  s += "Vše bude přesné poté, co naimportujete data ekvivalentního časového intervalu ze RAVO-portálu."_cp;
  return s;
}

}  // namespace kv
