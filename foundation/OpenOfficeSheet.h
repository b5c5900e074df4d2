// OpenOfficeSheet: TSheetCalcCore, one spreadsheet document in an office suite.
//
// The core holds the decisions (which suite to try, when to open or make a
// document, sheet and cell numbering, the texts of its failures) and talks to
// the suite through a TSheetServer. The servers live outside this library: the
// program registers a factory per suite kind (the LibreOffice one is in
// adapters/uno, see unosheet.h), so code that only reads or writes sheets never
// links the office's own libraries. Excel does not exist on Linux: no factory
// is registered for it and connecting to it fails like a missing suite.
//
// Invariants:
// - Rows and columns are 1-based here and 0-based at the server.
// - Every call on a server that has lost its office, or that the office
//   refuses, raises ESheetCalc; none answers a made-up value.
// - A core that failed to make or load its document has closed what it
//   started: no half-open document and no office process stays behind.
// - Texts are CP1250 at this interface; the servers convert at their edge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

// Why a request failed: the caller tells the user in its own words.
enum class SheetFailure : std::uint8_t {
  Refused,     // the office is there and said no (a file it cannot load, ...)
  NoOffice,    // no office could be started
  OfficeGone,  // the office ended (or was ended) while it was used
};

// What CreateNew raises when no suite starts.
inline constexpr const char* kNoSuiteStarted =
    "Nelze spustit ani OpenOffice, ani Excel. Mate najaky Office nainstalovany ???";

class ESheetCalc : public std::runtime_error {
 public:
  explicit ESheetCalc(const std::string& what, SheetFailure failure = SheetFailure::Refused)
      : std::runtime_error(what), failure_(failure) {}
  SheetFailure Failure() const { return failure_; }

 private:
  SheetFailure failure_;
};

// Suite kinds asked for by callers.
inline constexpr int kSheetKindAuto = 1;
inline constexpr int kSheetKindExcel = 2;
inline constexpr int kSheetKindCalc = 3;
// The connected kind's "none".
inline constexpr int kSheetKindNone = 1;

// Engines of a suite description.
inline constexpr int kEngineNone = 0;
inline constexpr int kEngineOpenOffice = 1;
inline constexpr int kEngineLibreOffice = 2;
inline constexpr int kEngineExcel = 3;

// What a cell holds, as the server reads it (never its locale-shaped text for
// numbers that are dates or times).
struct SheetCell {
  enum Kind { Empty, Text, Number, Date, Time, DateTime, Error };
  Kind kind = Empty;
  std::string text;   // the shown text (CP1250) of Text and Error cells
  double value = 0;   // Number; for Date/Time/DateTime days since 1899-12-30
};

// One running office suite with at most one document. Implemented by the
// suite layers; every operation raises ESheetCalc on failure.
class TSheetServer {
 public:
  virtual ~TSheetServer() = default;
  // The office answers (its process is alive and its bridge open).
  virtual bool Alive() = 0;
  // Product name ("LibreOffice") and version text ("7.4").
  virtual std::string ProductName() = 0;
  virtual std::string ProductVersion() = 0;

  // A new empty document, or the document of a file URL; hidden unless shown.
  virtual void NewDocument(bool visible) = 0;
  virtual void OpenDocument(const std::string& url, bool visible) = 0;
  virtual bool HasDocument() = 0;
  // Closes the document without asking; nothing when there is none.
  virtual void CloseDocument() = 0;
  // Stores the document under a file URL in the format of its extension.
  virtual void StoreDocument(const std::string& url) = 0;
  // Ends the office. Idempotent; never raises.
  virtual void Quit() = 0;

  virtual int SheetCount() = 0;
  virtual std::string SheetName(int index0) = 0;
  // -1 when no sheet has the name.
  virtual int SheetIndex(const std::string& name) = 0;
  virtual void AppendSheet(const std::string& name) = 0;
  virtual void RemoveSheet(int index0) = 0;
  virtual void SetSheetName(int index0, const std::string& name) = 0;
  // Makes the sheet current (in the view too, when there is one).
  virtual void SelectSheet(int index0) = 0;

  // Cells of the current sheet, 0-based.
  virtual SheetCell ReadCell(int row0, int col0) = 0;
  virtual void WriteText(int row0, int col0, const std::string& text) = 0;
  virtual void WriteNumber(int row0, int col0, double value) = 0;
  // A serial day (days since 1899-12-30, fraction = time) shown as a date.
  virtual void WriteDate(int row0, int col0, double serial, bool with_time) = 0;
  virtual void SetColumnWidth(int col0, std::int32_t width) = 0;
  virtual std::int32_t ColumnWidth(int col0) = 0;
  // Last used row and column (0-based) of the current sheet.
  virtual void UsedEnd(int& row0, int& col0) = 0;
};

struct SheetServerOptions {
  bool attach = false;  // join a running office instead of starting one
  bool visible = false;
};
// Gives a connected server or raises ESheetCalc.
using SheetServerFactory = std::function<std::unique_ptr<TSheetServer>(const SheetServerOptions&)>;
// Registers (or with an empty factory removes) the server of a suite kind
// (kSheetKindExcel or kSheetKindCalc).
void SetSheetServerFactory(int kind, SheetServerFactory factory);
bool HasSheetServerFactory(int kind);

// ---- Pure helpers ----
std::string ExcelVersionName(int generation);
// ODS, ODT, OTT, SXW, STW, OTS, SXC or STC extension (any case).
bool IsOpenOfficeFileName(std::string_view name);
// A CP1250 file name as a file URL: made absolute against the current folder,
// "\" read as "/", every byte outside the unreserved set percent-encoded from
// its UTF-8 form ("a b#%.xls" -> "a%20b%23%25.xls").
std::string FileNameToUrl(std::string_view file_name);
// The version number of a version text: its digits up to a second "," or ".",
// the first one read as the decimal point ("7.4.7.2" -> 7.4); 0 without digits.
double VersionFromText(std::string_view text);
// Clears ":", "/", "?", "*", "[" and "]", cuts to 31 characters; an empty name
// becomes "Plan" followed by the sheet count.
void CleanSheetName(int sheet_count, std::string& name);

class TSheetCalcCore {
 public:
  // The visibility (1 or more shows the window) and the second display value.
  TSheetCalcCore(std::int32_t visibility, std::int32_t display = -1);
  ~TSheetCalcCore();
  TSheetCalcCore(const TSheetCalcCore&) = delete;
  TSheetCalcCore& operator=(const TSheetCalcCore&) = delete;

  // Connects (kind 1 tries Calc, then Excel unless the document is an
  // OpenOffice file) and describes the suite found.
  void Create(int kind);
  // Connects and makes a new document ("mm/dd/yyyy" date picture).
  static std::unique_ptr<TSheetCalcCore> CreateNew(int kind, bool attach, std::int32_t visibility);
  // Connects and opens the file, or makes a new document when it is missing.
  static std::unique_ptr<TSheetCalcCore> CreateOpen(std::string_view file_name, bool attach, int kind,
                                                    std::int32_t visibility);

  bool Connected() const { return server_ != nullptr; }
  bool IsExcel() const { return connected_kind_ == kSheetKindExcel; }
  bool IsOpenOffice() const { return connected_kind_ == kSheetKindCalc; }
  int ConnectedKind() const { return connected_kind_; }

  // Join a running office instead of starting one: Create then takes the
  // office's active document; CreateNew and CreateOpen (which set the flag
  // from their argument) make or open their document in that office.
  void SetAttach(bool attach) { attach_ = attach; }
  bool Attach() const { return attach_; }
  void SetLeaveOpen(bool leave) { leave_open_ = leave; }
  bool LeaveOpen() const { return leave_open_; }
  const std::string& FileName() const { return file_name_; }
  void SetFileName(std::string_view name) { file_name_ = std::string(name); }
  const std::string& DatePicture() const { return date_picture_; }

  void ActivateSheet(int index);
  void ActivateSheetByName(const std::string& name);
  void RenameSheet(const std::string& name);
  int SheetCount();
  int CurrentSheet() const { return current_sheet_; }
  // CleanSheetName with this document's sheet count.
  void CleanSheetName(std::string& name);

  std::int32_t LastRow();
  std::int32_t LastCol();
  // The shown text, a leading "=" removed. Cells holding numbers are read by
  // their value, whatever the locale shows: a date or time as "dd.mm.yyyy",
  // "hh:mm:ss" or "dd.mm.yyyy hh:mm:ss", any other number with "." and
  // without grouping ("1234.5", at most 15 significant digits).
  void GetCellText(std::int32_t row, std::int32_t col, std::string& text);
  void SetCellText(std::int32_t row, std::int32_t col, const std::string& text);
  void SetCellNumber(std::int32_t row, std::int32_t col, double value);
  // A serial day of the system's dates (days since 1600-01-01), optionally
  // with seconds of the day.
  void SetCellDate(std::int32_t row, std::int32_t col, std::int32_t day, std::int32_t seconds = -1);
  void SetColumnWidth(std::int32_t col, std::int32_t width);
  std::int32_t GetColumnWidth(std::int32_t col);
  // Stores the document under file_name in the format of its extension.
  void SaveAs(std::string_view file_name);

  double Version() const { return version_; }
  std::int32_t Generation() const { return generation_; }
  std::int32_t Engine() const { return engine_; }
  const std::string& Description() const { return description_; }
  void AppDescription();

  // Start the suite hidden once and read its description; false (and the
  // values cleared) when it cannot be started.
  static bool GetExcelInfo(double& version, std::int32_t& generation, std::int32_t& engine, std::string& description);
  static bool GetOpenOfficeInfo(double& version, std::int32_t& generation, std::int32_t& engine,
                                std::string& description);

 private:
  bool ConnectToApp(int kind, bool attach);
  void NewDocument();
  void OpenDocument();
  void CloseDocument();
  void QuitApp();
  TSheetServer& Server();

  std::int32_t visibility_;
  std::int32_t display_;
  bool leave_open_ = false;
  int connected_kind_ = kSheetKindNone;
  std::string file_name_;
  bool attach_ = false;
  std::string date_picture_;
  double version_ = 0;
  std::int32_t generation_ = 0;
  std::int32_t engine_ = 0;
  std::string description_;
  int current_sheet_ = 0;  // 0-based index at the server
  std::unique_ptr<TSheetServer> server_;
};

}  // namespace kv
