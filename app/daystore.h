// daystore: the table side of the settlement - storing a settled day with its
// raw values, its month and its battery period; rebuilding every computed table
// from the raw days; deleting from a month on.
//
// The tables are those of the data store (datastore.h); the caller has them
// open (OpenTables) unless a routine says it opens them itself.
//
// Invariants:
// - The daily table holds one record per day, the monthly table one per
//   (Rok, Mesic), and each month record is the fold of its stored days.
// - A day without a settlement mode, or a failed daily insert, raw insert,
//   month update or period step, raises EDayStoreError (nothing of the day
//   stays: no daily or raw record, no period it opened or closed) after
//   setting Store().LastStatus and Store().StatusText (table and day); the
//   command that ran the step reports it and ends. RecomputeAll and
//   RunDeleteCommand report it themselves. A duplicate day in the daily table
//   is a broken invariant: the user is told and the program ends through the
//   UI services.
// - RecomputeAll and RunDeleteCommand settle with the modes they read under
//   their own hold of the command lock, never with a list read before it: a
//   change made meanwhile in another window counts.
// - No command settles a day with a list of modes read only in part: when the
//   mode table cannot be read whole, the command changes nothing and the user
//   is told which table failed and how.
// - RecomputeAll changes nothing unless every raw day has a settlement mode;
//   the raw table is never written by it, and ČEZ figures take precedence over
//   the portal's in the computed tables only.
// - Every wait window a routine opens is gone when it returns or throws.
// - RecomputeAll and RunDeleteCommand are whole commands (recovery.h): a run
//   that ends half-way is finished from their note. A step that fails and
//   cannot take back a battery period it closed says so in its message.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/datastore.h"
#include "app/ravorec.h"
#include "dbengine/btbase.h"
#include "foundation/numlist.h"

namespace kv {

class EDayStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;  // message: CP1250, for the user
};

// An engine error raised by a call on one table, with that table's path, so
// that the user can be told which file failed and why.
class EDayTableError : public EbtEngineError {
 public:
  EDayTableError(const EbtEngineError& e, std::string path) : EbtEngineError(e), path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Runs f; an engine error from it comes out as EDayTableError naming `path`
// (one that names its table already passes unchanged).
template <class F>
decltype(auto) OnTable(const std::string& path, F&& f) {
  try {
    return f();
  } catch (const EDayTableError&) {
    throw;
  } catch (const EbtEngineError& e) {
    throw EDayTableError(e, path);
  }
}

// A failure in the user's words: the Czech text of an EDayStoreError, the
// status of an engine error (whose own texts are English), or a plain notice.
std::string FailureText(const std::exception& e);

// The routine that refreshes the main view after a command changed data; none
// by default. Returns the previous one.
std::function<void()> SetRefreshMainView(std::function<void()> refresh);
void RefreshMainView();

// Runs RefreshMainView when it goes, whatever happened (a failed refresh is
// swallowed: the command's own outcome is what counts).
struct RefreshAtEnd {
  RefreshAtEnd() = default;
  RefreshAtEnd(const RefreshAtEnd&) = delete;
  RefreshAtEnd& operator=(const RefreshAtEnd&) = delete;
  ~RefreshAtEnd();
};

// One settlement step: period decision, settle, store the day (and with
// storeRaw the raw values as given), carry the day into previousDay, fold it
// into its month. previousDay empty (Datum 0): the last stored day is used.
// An engine error comes out as EDayTableError naming the table it hit.
void ComputeDayRecord(DayRecord& newDay, DayRecord& previousDay, bool lastDayOfMonth, bool storeRaw);

// Period-table steps; Ids are the table's auto-increment numbers.
std::int32_t OpenVbPeriod(std::int32_t day);   // 0 when the insert failed
std::int32_t FindVbPeriod(std::int32_t day);
void CloseVbPeriod(std::int32_t day);

void UpdateMonthRecord(const DayRecord& day);
bool IsLastDayOfMonth(std::int32_t day);
// The raw record of a day: its date and its five figures as given.
RawDayRecord RawDayOf(const DayRecord& day);
// A day as its raw record gives it: the date and the five figures, nothing computed.
DayRecord DayOfRaw(const RawDayRecord& raw);
// The distributor's measured overflow and purchase replace the portal's in a
// day; production and consumption follow from them and the day's own use.
void ApplyPndFigures(DayRecord& day, const PndDayRecord& pnd);

// Reads the settlement modes that a command settles days with (the caller
// holds the command lock). False when the mode table could not be read whole:
// the lists hold only part of the modes, no day may be settled with them, and
// `failure` is the user's message (CP1250).
bool LoadModesToSettle(std::string& failure);

// Rebuilds the daily, monthly and period tables from the raw (and ČEZ) days,
// as one whole command (recovery.h). With confirm the user is asked first.
// False when nothing was rebuilt: the user declined, another window's command
// runs, the modes cannot be read whole, a raw day has no mode, or a step
// failed (the user was told).
bool RecomputeAll(bool confirm);

enum class RecomputeOutcome { kDone, kDeclined, kNoMode, kFailed };
// RecomputeAll that leaves the message of a raw day without a mode to the
// caller: kNoMode sets dayWithoutMode and changes nothing.
RecomputeOutcome RunRecompute(bool confirm, std::int32_t& dayWithoutMode);
// The message of a recompute refused for a day without a mode.
std::string NoModeText(std::int32_t day);

// The rebuild itself, on open tables: false (and dayWithoutMode) when a raw
// day has no mode, before anything is written; otherwise beforeWrite runs
// (false from it stops the rebuild there, reported as true) and the computed
// tables are rebuilt. A failed step raises EDayStoreError.
bool RebuildComputedTables(std::int32_t& dayWithoutMode, const std::function<bool()>& beforeWrite = {});

// Deletes the raw (or ČEZ) records of the given days, those that exist.
void DeleteRawDays(const std::vector<std::int32_t>& days);
void DeletePndDays(const std::vector<std::int32_t>& days);

void DeleteDailyFrom(std::int32_t day);
void DeleteMonthlyFrom(std::int32_t day);
void DeleteSourcesFrom(std::int32_t day);

// The delete command's month list: first days of the stored months, newest
// first, with their list lines ("Od  dd.mm.yyyy").
struct DeleteMonths {
  TNumberList days;
  std::vector<std::string> lines;
};
DeleteMonths ListMonthsForDelete();

// The whole delete command, one whole command (recovery.h) from the
// confirmation on. `choose` shows the month dialog with the lines
// and returns the chosen line's index, or -1 when the user did not confirm it.
void RunDeleteCommand(const std::function<int(const std::vector<std::string>& lines)>& choose);

}  // namespace kv
