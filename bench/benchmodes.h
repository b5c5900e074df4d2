// Settlement modes shared by the data-store benchmarks: a sale tariff from
// 2015, a yearly battery from April 2018 and a continuous one from 2022, so
// that every stored day chains to the day before.
#pragma once

#include <cstdint>
#include <utility>

#include "app/datastore.h"
#include "app/ravorec.h"
#include "foundation/DateFunc.h"

namespace kv {

// Stores the three modes in a fresh store and loads them for the settlement.
inline void StoreBenchModes() {
  OpenSettlementTable();
  const std::pair<std::int32_t, std::int16_t> modes[] = {{DateFunc::DMYToSerialDate(1, 1, 2015), 2000},
                                                         {DateFunc::DMYToSerialDate(1, 4, 2018), -12},
                                                         {DateFunc::DMYToSerialDate(1, 1, 2022), -13}};
  for (const auto& [from, sale] : modes) {
    SettlementModeRecord m;
    m.OdData = from;
    m.VykupMW = sale;
    m.AktVB = sale < 0;
    m.NakupMW = 3000;
    m.DistrMW = 1500;
    const auto b = m.Encode();
    Store().SettlementTable->SetRecord(b.data());
    Store().SettlementTable->Insert();
  }
  CloseSettlementTable();
  LoadSettlementModes();
}

}  // namespace kv
