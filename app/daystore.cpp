#include "app/daystore.h"

namespace kv {

namespace {
[[noreturn]] void NotBuilt(const char* what) { throw std::logic_error(std::string(what) + ": not yet built"); }
std::function<void()>& RefreshHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

std::function<void()> SetRefreshMainView(std::function<void()> refresh) {
  auto previous = std::move(RefreshHook());
  RefreshHook() = std::move(refresh);
  return previous;
}
void RefreshMainView() {
  if (RefreshHook()) RefreshHook()();
}

void ComputeDayRecord(DayRecord&, DayRecord&, bool, bool) { NotBuilt("ComputeDayRecord"); }
std::int32_t OpenVbPeriod(std::int32_t) { NotBuilt("OpenVbPeriod"); }
std::int32_t FindVbPeriod(std::int32_t) { NotBuilt("FindVbPeriod"); }
void CloseVbPeriod(std::int32_t) { NotBuilt("CloseVbPeriod"); }
void UpdateMonthRecord(const DayRecord&) { NotBuilt("UpdateMonthRecord"); }
bool IsLastDayOfMonth(std::int32_t) { NotBuilt("IsLastDayOfMonth"); }
bool RecomputeAll(bool) { NotBuilt("RecomputeAll"); }
void DeleteDailyFrom(std::int32_t) { NotBuilt("DeleteDailyFrom"); }
void DeleteMonthlyFrom(std::int32_t) { NotBuilt("DeleteMonthlyFrom"); }
void DeleteSourcesFrom(std::int32_t) { NotBuilt("DeleteSourcesFrom"); }
DeleteMonths ListMonthsForDelete() { NotBuilt("ListMonthsForDelete"); }
void RunDeleteCommand(const std::function<int(const std::vector<std::string>&)>&) { NotBuilt("RunDeleteCommand"); }

}  // namespace kv
