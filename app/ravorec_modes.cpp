// Settlement modes held in the three parallel mode lists, and the split-tariff
// cost of the yearly virtual battery.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/ravorec.h"

namespace kv {

// Parallel lists: index i of each describes the same mode, so AddModeToLists adds to all three and
// ClearModeLists empties all three.
TNumberList ModeSalePrices;
TNumberList ModeValidity;
TNumberList ModeTariffs;

void ClearModeLists() {
  ModeSalePrices.Clear();
  ModeValidity.Clear();
  ModeTariffs.Clear();
}

void AddModeToLists(const SettlementModeRecord& mode) {
  const int n = ModeValidity.Count();
  // Each valid-to is derived from the next mode's start, so an out-of-order
  // mode would silently give overlapping or inverted ranges.
  if (n > 0 && static_cast<std::int32_t>(ModeValidity.GetInt64(n - 1)) >= mode.OdData)
    throw std::invalid_argument("ravorec AddModeToLists: mode from day " + std::to_string(mode.OdData) +
                                " is not after the last loaded mode");

  const int i = ModeSalePrices.AddInt64(mode.OdData);
  ModeSalePrices.PutTag(i, mode.VykupMW);
  // The previous mode now ends the day before this one starts, and the new mode gets tag 0 (open
  // end): modes from days 100 and 150 give validity 100..149 and 150 onward.
  if (n > 0) ModeValidity.PutTag(n - 1, static_cast<std::int64_t>(mode.OdData) - 1);
  const int v = ModeValidity.AddInt64(mode.OdData);
  ModeValidity.PutTag(v, 0);
  const int t = ModeTariffs.AddInt64(mode.NakupMW);
  ModeTariffs.PutTag(t, mode.DistrMW);
}

bool SettlementForDate(std::int32_t day, std::int32_t& salePrice, std::int32_t& distrPrice,
                       std::int32_t& energyPrice) {
  // The shortest list bounds the walk; the first mode whose range holds the day is taken.
  const int n = std::min({ModeSalePrices.Count(), ModeValidity.Count(), ModeTariffs.Count()});
  for (int i = 0; i < n; ++i) {
    const auto from = static_cast<std::int32_t>(ModeValidity.GetInt64(i));
    const auto to = static_cast<std::int32_t>(ModeValidity.GetTag(i));
    if (from <= day && (to == 0 || to >= day)) {
      salePrice = static_cast<std::int32_t>(ModeSalePrices.GetTag(i));
      distrPrice = static_cast<std::int32_t>(ModeTariffs.GetTag(i));
      energyPrice = static_cast<std::int32_t>(ModeTariffs.GetInt64(i));
      return true;
    }
  }
  return false;
}

double SplitTariffCost(std::int32_t energyPrice, std::int32_t distrPrice, double accOverflow,
                       double accPurchase) {
  double excess = 0;
  double covered = accPurchase;
  // Purchase up to the overflow pays distribution only, the rest both prices: overflow 300 kWh,
  // purchase 500 kWh, energy 2000 and distribution 1000 per MWh give 200 × 3000 / 1000 + 300 ×
  // 1000 / 1000 = 900.
  if (accPurchase > accOverflow) {
    excess = accPurchase - accOverflow;
    covered = accOverflow;
  }
  const std::int32_t full = energyPrice + distrPrice;
  const double t1 = full * excess / 1000.0;
  const double t2 = distrPrice * covered / 1000.0;
  return t1 + t2;
}

}  // namespace kv
