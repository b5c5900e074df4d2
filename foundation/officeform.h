// officeform: the spreadsheet document the application uses, and the test at
// start-up whether an office suite is installed.
//
// TOfficeForm reads a copy of the user's file, never the file itself, so the
// office holds no lock on it and cannot change it. The copy lives in a private
// folder made with mkdtemp (mode 0700) and is created with O_EXCL; freeing the
// form deletes copy and folder.
//
// Every forwarding routine checks that a document is open: without one (a
// failed copy, a failed start) it answers false, 0 or an empty text and never
// touches the office.
//
// Detection on Linux: the quick test looks for the "soffice" program on PATH
// and in LibreOffice's program folder; Microsoft Office never exists. A suite
// found quickly is started hidden once (through the registered sheet server)
// to read its version. Results stay for the process; the per-user cache file
// "office_detect.ini" (folder "." + program name in the user's config folder)
// is read when present and written only when it already exists:
//   [settings] use_saved=True          take the saved records below
//   [openoffice] / [msoffice]          saved, version, generation, engine, desc
// A suite whose section has no saved=True is detected as if use_saved were off.
// Detection never raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/OpenOfficeSheet.h"
#include "foundation/numlist.h"

namespace kv {

class TOffice {
 public:
  // visibility: 1 visible, -1 hidden.
  explicit TOffice(std::int32_t visibility);
  virtual ~TOffice();
  TOffice(const TOffice&) = delete;
  TOffice& operator=(const TOffice&) = delete;

  // Opens the file (or makes a new document when it is missing) and makes the
  // first sheet current. Raises ESheetCalc when the suite cannot do it.
  virtual bool Open(std::string_view file_name, int kind);
  // A new document that will carry file_name; raises ESheetCalc on failure.
  virtual bool New(std::string_view file_name, int kind);

  bool IsOpen() const { return core_ != nullptr; }
  TSheetCalcCore* Core() const { return core_.get(); }

  // False (text cleared) without a document.
  bool GetCellText(std::int32_t row, std::int32_t col, std::string& text);
  bool SetCellText(std::int32_t row, std::int32_t col, const std::string& text);
  bool SetColumnWidth(std::int32_t col, std::int32_t width);
  // 0 without a document.
  std::int32_t LastRow();
  std::int32_t LastCol();
  void SetLeaveOpen(bool leave);

 protected:
  std::int32_t visibility_;
  std::unique_ptr<TSheetCalcCore> core_;
};

class TOfficeForm : public TOffice {
 public:
  explicit TOfficeForm(bool visible);
  ~TOfficeForm() override;

  // Copies the file into the private folder and opens the copy; false when
  // the copy cannot be made (nothing is opened then).
  bool Open(std::string_view file_name, int kind) override;
  const std::string& TempFileName() const { return temp_file_; }

  // Owned by the form, for its users' bookkeeping.
  std::vector<std::string> List1, List2, List3, List4;
  TNumberList Numbers;

 private:
  void RemoveCopy();
  std::string temp_dir_;
  std::string temp_file_;
};

// The name of a temporary copy: "~tmp~yymmdd~hhmmss~<ms of the day>.<ext>".
std::string OfficeTempName(std::string_view ext, std::int32_t date_yymmdd, std::int32_t time_hhmmss,
                           std::int32_t ms_of_day);
// Copies src into dir under a new name of that form (O_EXCL; a taken name is
// formed anew); the copy's full name, or "" when it cannot be made.
std::string MakeOfficeTempCopy(std::string_view src, std::string_view dir);

// ---- Office detection ----
inline constexpr int kSuiteOpenOffice = 0;
inline constexpr int kSuiteMsOffice = 1;

struct OfficeRecord {
  double version = 0;
  std::int32_t generation = 0;
  std::int32_t engine = 0;
  std::string description;  // at most 50 characters
  bool Found() const { return generation > 0; }
};

// Folders the quick test searches for "soffice" after PATH.
void SetOfficeSearchFolders(std::vector<std::string> folders);
// The soffice program found, "" when none.
std::string FindSofficeProgram();
// 0 none, 1 OpenOffice, 2 LibreOffice; cached.
std::int32_t DetectOpenOffice();
// Microsoft Office's version: always 0 here; cached.
std::int32_t DetectMsOffice();
// Starts the suite of kind (kSuiteOpenOffice, kSuiteMsOffice) once; zero on failure.
OfficeRecord FillOfficeRecord(int suite);
bool DetectOfficeSuite(OfficeRecord& record, int suite, bool use_saved);
// Engine of the suite found (2 LibreOffice, 1 OpenOffice, 3 Excel), 0 none.
std::int32_t DetectOffice();

// The cache file's full name; "" when the user has no config folder. Neither
// the file nor its folder is ever created: the user makes them to keep a cache.
std::string OfficeDetectCacheFile();
// Where the cache lives instead of the user's config folder ("" = default).
void SetOfficeDetectCacheFile(std::string file_name);
// Forgets every cached detection result of the process.
void ResetOfficeDetection();

}  // namespace kv
