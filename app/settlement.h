// settlement: one day's money under its settlement mode, the virtual battery
// carried from day to day, and the fold of a day into its month.
//
// Pure functions over DayRecord buffers: no tables, no windows. The caller
// stores the results and carries out the period decision on the period table.
//
// Invariants of a settled day d (p = the day settled before it):
// - d.RezimVB > 0 (battery day): nothing is sold (ProdejKc 0); the continuous
//   state NovyStavVB = p.NovyStavVB + PridanoVB - CerpaniVB, and a state below
//   1e-5 kWh counts as empty: the remainder is bought at the energy price
//   (NakupPlny, NakupKc) and the state becomes 0. The yearly sums RocniVBp/s run
//   on from p, priced by SplitTariffCost into RocniVBc. On a last day of the
//   mode's zeroing month both models restart at 0; UhradaVB runs on over the
//   whole period.
// - d.RezimVB == 0 (sale day): overflow is sold, purchase bought, every battery
//   field is 0.
// - Both: DistrKc is the distribution price on the whole purchase and
//   UhradaKc = NakupKc + DistrKc.
// Coming into a battery from a sale day (or from nothing) starts every battery
// quantity from 0, whatever the previous buffer holds.
#pragma once

#include <cstdint>

#include "app/ravorec.h"

namespace kv {

enum class VbPeriodAction : std::uint8_t {
  vbNone,   // no previous day, sale mode
  vbOpen,   // no previous day, battery mode: a period starts on this day
  vbEnter,  // sale day before, battery mode: find or open the day's period
  vbClose,  // battery day before, sale mode: the period ends the day before
  vbKeep,   // same kind of day as before: RezimVB carries over
};

// What the new day does to the battery period. A previous day with Datum 0
// means there is none. A change of zeroing month between two battery modes is
// vbKeep: the period and every accumulation go on.
VbPeriodAction DecideVbPeriod(const DayRecord& newDay, const DayRecord& previousDay, std::int32_t salePrice);

// Fills newDay's computed fields (everything after VyrobaCelk) from its
// energies, the previous day and the mode of the day. periodId is the RezimVB
// the period step produced (0 for vbNone and vbClose). Entering a battery from
// a non-battery day also zeroes previousDay.NovyStavVB in the caller's buffer.
// lastDayOfMonth tells whether this day closes its month for zeroing.
void SettleDay(DayRecord& newDay, DayRecord& previousDay, std::int32_t salePrice, std::int32_t distrPrice,
               std::int32_t energyPrice, bool lastDayOfMonth, std::uint16_t periodId);

// Folds one period into a longer one (a day into its month, a month into its
// year): the energies and the money are summed, and RezimVB, NovyStavVB,
// RocniVBp and RocniVBs are taken from the later period, which ends it.
void AddToPeriodTotal(DayRecord& total, const DayRecord& part);

// Folds a settled day into its month record: energies and money are summed,
// battery states are taken from the day (the month shows its last day's state).
void AddDayToMonth(DayRecord& month, const DayRecord& day);

}  // namespace kv
