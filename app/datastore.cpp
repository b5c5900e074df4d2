#include "app/datastore.h"

#include <stdexcept>

namespace kv {

namespace {
[[noreturn]] void NotBuilt(const char* what) { throw std::logic_error(std::string(what) + ": not yet built"); }
}  // namespace

DataStore& Store() {
  static DataStore store;
  return store;
}

void InitDataStore() { NotBuilt("InitDataStore"); }
void ResetDataStore() { NotBuilt("ResetDataStore"); }
bool WriteDefaultIni(const std::string&) { NotBuilt("WriteDefaultIni"); }
std::string DefaultIniText() { NotBuilt("DefaultIniText"); }
void OpenDailyTable() { NotBuilt("OpenDailyTable"); }
void OpenMonthlyTable() { NotBuilt("OpenMonthlyTable"); }
void OpenSettlementTable() { NotBuilt("OpenSettlementTable"); }
void OpenVbPeriodTable() { NotBuilt("OpenVbPeriodTable"); }
void OpenRawTable() { NotBuilt("OpenRawTable"); }
void OpenPndTable() { NotBuilt("OpenPndTable"); }
void CloseDailyTable() { NotBuilt("CloseDailyTable"); }
void CloseMonthlyTable() { NotBuilt("CloseMonthlyTable"); }
void CloseSettlementTable() { NotBuilt("CloseSettlementTable"); }
void CloseVbPeriodTable() { NotBuilt("CloseVbPeriodTable"); }
void CloseRawTable() { NotBuilt("CloseRawTable"); }
void ClosePndTable() { NotBuilt("ClosePndTable"); }
void CloseAllTables() { NotBuilt("CloseAllTables"); }
void OpenTables(std::uint16_t&) { NotBuilt("OpenTables"); }
void CloseTables(std::uint16_t) { NotBuilt("CloseTables"); }
void LoadSettlementModes() { NotBuilt("LoadSettlementModes"); }
bool DefineSettlementTable(const std::string&) { NotBuilt("DefineSettlementTable"); }
bool DefineDayMonthTable(const std::string&, bool) { NotBuilt("DefineDayMonthTable"); }
bool DefineVbPeriodTable(const std::string&) { NotBuilt("DefineVbPeriodTable"); }
bool DefineRawTable(const std::string&) { NotBuilt("DefineRawTable"); }
bool DefinePndTable(const std::string&) { NotBuilt("DefinePndTable"); }

}  // namespace kv
