// Daily settlement and the virtual battery.
#include "app/settlement.h"

#include <cmath>
#include <cstdlib>

#include "foundation/DateFunc.h"

namespace kv {
namespace {

// Below this a battery state is rounding noise and counts as empty.
constexpr double kEmptyBattery = 0.00001;

// Resets everything SettleDay computes, so a reused buffer cannot leak
// values from an earlier computation into a sale day.
void ClearComputed(DayRecord& d) {
  d.RezimVB = 0;
  d.SazSilEl = d.SazDistr = 0;
  d.ProdejKc = d.NakupKc = d.DistrKc = d.UhradaKc = 0;
  d.NakupPlny = d.CerpaniVB = d.PridanoVB = d.NovyStavVB = d.UhradaVB = 0;
  d.RocniVBp = d.RocniVBs = d.RocniVBc = 0;
}

}  // namespace

VbPeriodAction DecideVbPeriod(const DayRecord& /*newDay*/, const DayRecord& previousDay, std::int32_t salePrice) {
  const bool battery = IsBatteryMode(salePrice);
  // A previous Datum of 0 means no day was settled before, so battery mode opens a period and sale
  // mode needs none.
  if (previousDay.Datum == 0) return battery ? VbPeriodAction::vbOpen : VbPeriodAction::vbNone;
  // The previous day's kind comes from its stored RezimVB, not from a price, so only a change of
  // kind gives vbEnter or vbClose.
  const bool wasBattery = previousDay.RezimVB > 0;
  if (battery && !wasBattery) return VbPeriodAction::vbEnter;
  if (!battery && wasBattery) return VbPeriodAction::vbClose;
  return VbPeriodAction::vbKeep;
}

void SettleDay(DayRecord& d, DayRecord& p, std::int32_t salePrice, std::int32_t distrPrice,
               std::int32_t energyPrice, bool lastDayOfMonth, std::uint16_t periodId) {
  ClearComputed(d);
  // periodId is also the mode: a non-zero id makes this a battery day, and 0 makes it a sale day.
  d.RezimVB = periodId;
  d.SazSilEl = energyPrice;
  d.SazDistr = distrPrice;

  const bool battery = d.RezimVB > 0;
  if (battery) {
    // The battery starts empty when the day before was not a battery day.
    const bool continuing = p.RezimVB > 0;
    if (!continuing) p.NovyStavVB = 0;
    const double prevState = continuing ? p.NovyStavVB : 0.0;
    const double prevOverflow = continuing ? p.RocniVBp : 0.0;
    const double prevPurchase = continuing ? p.RocniVBs : 0.0;

    d.ProdejKc = 0;
    // The yearly sums run on from the previous day only within a continuing period, and RocniVBc
    // is priced from them before any zeroing below.
    d.RocniVBp = prevOverflow + d.Pretoky;
    d.RocniVBs = prevPurchase + d.Koupit;
    d.RocniVBc = SplitTariffCost(d.SazSilEl, d.SazDistr, d.RocniVBp, d.RocniVBs);

    // Only the day's net moves the battery: Pretoky 5 and Koupit 3 add 2, while Pretoky 3 and
    // Koupit 5 draw 2.
    if (d.Koupit < d.Pretoky) {
      d.PridanoVB = d.Pretoky - d.Koupit;
      d.CerpaniVB = 0;
    } else {
      d.PridanoVB = 0;
      d.CerpaniVB = d.Koupit - d.Pretoky;
    }

    d.NovyStavVB = prevState + d.PridanoVB - d.CerpaniVB;
    // A state under kEmptyBattery is bought from the grid. For example, prevState 1.5 with a draw
    // of 4 gives -2.5, so NakupPlny is 2.5, NakupKc is energyPrice × 2.5 / 1000, and the state
    // restarts at 0.
    if (d.NovyStavVB >= kEmptyBattery) {
      d.NakupPlny = 0;
      d.NakupKc = 0;
    } else {
      d.NakupPlny = std::fabs(d.NovyStavVB);
      d.NakupKc = energyPrice * d.NakupPlny / 1000.0;
      d.NovyStavVB = 0;
    }

    // The zeroing month is the magnitude of salePrice: with salePrice 12 or -12, the last day of
    // December resets the state and the yearly sums, while UhradaVB keeps running.
    if (lastDayOfMonth && std::abs(static_cast<std::int64_t>(salePrice)) == DateFunc::MonthOfSerialDate(d.Datum)) {
      d.NovyStavVB = 0;
      d.RocniVBp = 0;
      d.RocniVBs = 0;
      d.RocniVBc = 0;
    }
  } else {
    d.ProdejKc = salePrice * d.Pretoky / 1000.0;
    d.NakupKc = energyPrice * d.Koupit / 1000.0;
  }

  // Distribution is charged on the whole purchase in both modes, including the part the battery
  // covered.
  d.DistrKc = distrPrice * d.Koupit / 1000.0;
  d.UhradaKc = d.NakupKc + d.DistrKc;

  // The period's payment is not reset by the zeroing month.
  if (battery) d.UhradaVB = (p.RezimVB > 0 ? p.UhradaVB : 0.0) + d.UhradaKc;
}

void AddToPeriodTotal(DayRecord& total, const DayRecord& part) {
  static constexpr double DayRecord::*kSummed[] = {
      &DayRecord::Pretoky,  &DayRecord::Koupit,  &DayRecord::OdberFVE, &DayRecord::Spotreba,
      &DayRecord::VyrobaCelk, &DayRecord::ProdejKc, &DayRecord::NakupKc, &DayRecord::DistrKc,
      &DayRecord::UhradaKc, &DayRecord::NakupPlny, &DayRecord::CerpaniVB, &DayRecord::PridanoVB};
  for (double DayRecord::*field : kSummed) total.*field += part.*field;
  // These are states, not flows: the later part overwrites them, so parts must be folded in time
  // order.
  total.RezimVB = part.RezimVB;
  total.NovyStavVB = part.NovyStavVB;
  total.RocniVBp = part.RocniVBp;
  total.RocniVBs = part.RocniVBs;
}

void AddDayToMonth(DayRecord& m, const DayRecord& d) {
  AddToPeriodTotal(m, d);
  m.SazSilEl = d.SazSilEl;
  m.SazDistr = d.SazDistr;
  m.UhradaVB = d.UhradaVB;
  // RocniVBc is repriced from the day's tariffs and yearly sums rather than summed, because
  // AddToPeriodTotal leaves it untouched.
  m.RocniVBc = SplitTariffCost(d.SazSilEl, d.SazDistr, d.RocniVBp, d.RocniVBs);
}

}  // namespace kv
