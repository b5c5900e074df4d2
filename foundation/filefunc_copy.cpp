// Copying files through the copy engine of TFile, and split files.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "foundation/StrFunc.h"
#include "foundation/filefunc.h"
#include "foundation/fileroot.h"
#include "platform/posixfile.h"
#include "platform/procspawn.h"

namespace kv {
namespace {

// A name beside name for a file being written; unique within the process and
// among processes (pid).
std::string TempNameBeside(std::string_view name) {
  // The counter is shared by every call in the process and only grows, so two files written at the
  // same time beside the same name get different suffixes; for "x.dat" in process 42 the first
  // call gives "x.dat.~kv42-1".
  static std::atomic<unsigned> counter{0};
  return std::string(name) + ".~kv" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Gives the folder of an OS path so it can be synced: "a/b" gives "a", "/b" gives "/", and a bare
// "b" gives ".".
std::string OsFolderOf(const std::string& os_path) {
  const auto slash = os_path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : os_path.substr(0, slash);
}

// Moves a complete temporary file over its final name in one step.
bool PutInPlace(const std::string& temp, const std::string& name) {
  FileApi& api = Files();
  const std::string os_name = ToOsPath(name);
  if (api.Rename(ToOsPath(temp), os_name, true) != 0) return false;
  // The containing folder is synced after the rename so the new entry is written out as well; a
  // failed sync does not change the result.
  api.SyncFolder(OsFolderOf(os_name));
  return true;
}

bool SameDate(double a, double b) { return std::fabs(a - b) * 86400.0 < 2.0; }  // file dates keep 2 s

// Sets the date only when it is off by two seconds or more, and the attributes only when the
// read-only bit differs; changed reports whether either was set. It then reads both back and
// returns true only when the attributes can be read and the date and read-only bit now match the
// wanted values.
bool ApplyDateAttr(std::string_view name, std::int32_t attr, double date_time, bool& changed) {
  changed = false;
  const double now = FileAgeLong(name);
  if (!SameDate(now, date_time)) {
    SetFileAgeLong(name, date_time);
    changed = true;
  }
  const std::int32_t have = GetFileAttributesLong(name);
  if (have >= 0 && (have & faReadOnly) != (attr & faReadOnly)) {
    SetFileAttributesLong(name, attr);
    changed = true;
  }
  const std::int32_t after = GetFileAttributesLong(name);
  return after >= 0 && SameDate(FileAgeLong(name), date_time) && (after & faReadOnly) == (attr & faReadOnly);
}

}  // namespace

namespace detail {

// Refuses a missing source, a folder on either side, and a destination that is the source under
// another name. An append writes straight into the destination and cuts it back on failure. Any
// other copy goes to a temporary name beside the destination, which replaces the destination only
// once complete, so a failed copy leaves the old destination as it was. Date and attributes are
// copied afterwards, and only with kCopyDateAttr.
bool CopyFileVia(const TFile& maker, std::string_view source, std::string_view dest, std::uint8_t flags,
                 std::int32_t scale, const TCopyProgress& on_progress) {
  const std::string src_os = ToOsPath(source);
  const std::string dst_os = ToOsPath(dest);
  fsys::EntryInfo si, di;
  if (fsys::Stat(src_os, si, true) != 0 || si.is_dir) return false;
  const bool dest_exists = fsys::Stat(dst_os, di, true) == 0;
  // The same file under another name: replacing or appending would eat it.
  if (dest_exists && (di.is_dir || (di.dev == si.dev && di.ino == si.ino))) return false;

  std::unique_ptr<TFile> src = maker.NewFileObject();
  if (!src->Open(source, 0)) return false;
  if (scale > 0) src->ProgressScale = scale;
  std::unique_ptr<TFile> dst = maker.NewFileObject();
  bool ok = false;
  std::int32_t attr = 0;
  double date = 0;

  if (flags & kCopyAppend) {
    if (dst->OpenOrRewrite(dest)) {
      // The size before appending is kept so that a failed append can be cut back to it.
      const std::int64_t old_size = dst->GetSize();
      ok = old_size >= 0 && src->AppendTo(dst.get(), on_progress) && dst->Flush();
      attr = src->GetFileAttr();
      date = src->GetFileDate();
      if (ok) {
        ok = dst->Close();
      } else if (!dest_exists) {
        dst->CloseAndDelete();
      } else if (old_size >= 0) {
        // Take back what this call appended.
        dst->Seek(old_size);
        dst->Truncate();
        dst->Close();
      }
    }
  } else {
    const std::string temp = TempNameBeside(dest);
    if (dst->Rewrite(temp)) {
      ok = src->CopyTo(dst.get(), on_progress) && dst->Flush();
      attr = src->GetFileAttr();
      date = src->GetFileDate();
      // Close runs even when the copy failed, so the temporary file is not held open when it is
      // deleted below.
      ok = dst->Close() && ok;
      const std::string temp_os = ToOsPath(temp);
      if (ok) {
        // Keep the source's permissions (a copied program stays runnable);
        // read-only comes over only when asked for.
        procspawn::CopyModeBits(src_os, temp_os);
        // Without kCopyDateAttr the copy is made owner-writable whatever the source's bits are;
        // with it, SetFileDateAttr sets the attributes after the rename.
        if (!(flags & kCopyDateAttr)) fsys::SetOwnerWritable(temp_os, true);
        ok = PutInPlace(temp, std::string(dest));
      }
      // Covers a failed copy, close or rename; in each case the old destination is still in place.
      if (!ok) DeleteFileLong(temp);
    }
  }
  src->Close();
  if (ok && (flags & kCopyDateAttr)) SetFileDateAttr(attr, dest, date);
  return ok;
}

}  // namespace detail

bool CopyFileWithOptions(std::string_view source, std::string_view dest, std::uint8_t flags, std::int32_t scale,
                         const TCopyProgress& on_progress) {
  const TFile maker;
  return detail::CopyFileVia(maker, source, dest, flags, scale, on_progress);
}

bool CopyFileSimple(std::string_view source, std::string_view dest, const TCopyProgress& on_progress,
                    std::int32_t scale) {
  return CopyFileWithOptions(source, dest, 0, scale, on_progress);
}

// Returns true only when this call changed the file's date or read-only bit and both now match, so
// a file that already matches gives false. For extensions that StrFunc::IsIncompressibleFile
// accepts, it also stamps side files named file_name plus "-p#" plus the hex form of n without its
// first character. The results for those side files do not change the return value.
bool SetFileDateAttr(std::int32_t attr, std::string_view file_name, double date_time) {
  TSearchRec64x rec;
  if (!GetSearchRec(file_name, rec)) return false;
  bool changed = false;
  const bool ok = ApplyDateAttr(file_name, attr, date_time, changed) && changed;
  if (ok && StrFunc::IsIncompressibleFile(StrFunc::JustExtension(file_name))) {
    int misses = 0;
    // misses is reset on each part found, so a gap of one or two numbers is crossed, while a third
    // missing name in a row, or n passing 0x400, ends the search.
    for (std::uint16_t n = 0; n <= 0x400 && misses < 3; ++n) {
      const std::string part = std::string(file_name) + "-p#" + StrFunc::HexWord(n).substr(1);
      if (!PathExists(part)) {
        ++misses;
        continue;
      }
      misses = 0;
      bool part_changed = false;
      ApplyDateAttr(part, attr, date_time, part_changed);
    }
  }
  return ok;
}

bool CopyFileDateAttr(std::string_view source, std::string_view dest) {
  double date = 0;
  std::int32_t attr = 0;
  if (GetFileDateAttrSize(source, date, attr) < 0) return false;
  return SetFileDateAttr(attr, dest, date);
}

namespace {
std::string Digits3(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", n);
  return buf;
}

std::string FolderWithDelimiter(std::string_view file_name) {
  const std::string dir = StrFunc::JustPath(file_name);
  return dir.empty() ? std::string() : StrFunc::AddBackslash(dir);
}

// Builds a cmd batch script with CRLF line ends. It joins the parts in list order into the
// original file name with copy /b and compares the result's size with size. On a match it deletes
// every part and then the script itself; otherwise it deletes the joined file and pauses. Every
// name in it is a bare file name, so the script must run in the folder that holds the parts.
std::string RebuildScript(std::string_view file_name, std::int64_t size, const std::vector<std::string>& parts,
                          std::string_view script_name) {
  const std::string q = "\"";
  const std::string name = q + StrFunc::JustFileName(file_name) + q;
  const std::string sz = std::to_string(size);
  std::string joined;
  for (const std::string& p : parts) {
    if (!joined.empty()) joined += " + ";
    joined += q + StrFunc::JustFileName(p) + q;
  }
  std::vector<std::string> l = {
      "@echo off",
      "echo Spojuji jednotlive casti do " + name,
      "echo.",
      "copy /b " + joined + " " + name,
      "echo.",
      "",
      "if exist " + name + " (",
      "  CALL :FileSize " + name + " FileSize",
      ") else (",
      "  SET %FileSize=0",
      ")",
      "",
      "if %FileSize%==0 (",
      "  echo Vysledny soubor " + name + " neexistuje",
      "  pause",
      "  goto :EOF",
      ")",
      "",
      "if %FileSize%==" + sz + " (",
      "  echo Vysledny soubor " + name + " je OK, mazu jeho zdrojove casti i sam sebe...",
  };
  for (const std::string& p : parts) {
    const std::string part = q + StrFunc::JustFileName(p) + q;
    l.push_back("  if exist " + part + " del " + part);
  }
  // The :FileSize subroutine sets the variable named by its second argument to the size of the
  // file named by its first, through %~z1.
  const std::vector<std::string> tail = {
      "  del " + q + StrFunc::JustFileName(script_name) + q,
      ") else (",
      "  if exist " + name + " del " + name,
      "  echo Vysledny soubor " + name + " nema ocekavanou velikost",
      "  echo   - skutecna velikost: %FileSize%",
      "  echo   - ocekavana velikost " + sz,
      "  pause",
      ")",
      "",
      "GOTO :EOF",
      "",
      ":FileSize",
      "SET %~2=%~z1",
      "",
      "GOTO :EOF",
      "",
  };
  l.insert(l.end(), tail.begin(), tail.end());
  std::string text;
  for (const std::string& line : l) text += line + "\r\n";
  return text;
}

// Writes bytes to a new file through the file object, durably.
bool WriteNewFile(const std::string& name, const std::string& bytes) {
  TFile f;
  if (!f.Rewrite(name)) return false;
  std::uint32_t done = 0;
  bool ok = f.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), done) && f.Flush();
  ok = f.Close() && ok;
  return ok;
}
}  // namespace

std::string SplitPartName(std::string_view file_name, int number, int count) {
  const std::string ext = StrFunc::JustExtension(file_name);
  return FolderWithDelimiter(file_name) + StrFunc::JustName(file_name) + "_splitID_" + Digits3(number) + "@" +
         Digits3(count) + (ext.empty() ? std::string() : "." + ext);
}

std::string SplitScriptName(std::string_view file_name) {
  return FolderWithDelimiter(file_name) + StrFunc::JustName(file_name) + "_rebuild.cmd";
}

// Returns the final names of the parts, with the script last when one was written. If the file is
// no larger than part_size, its size cannot be read, or its name already contains "_splitid_" in
// any case, the result is a list holding just that name. A part_size of 0, or any failure, gives
// an empty list and leaves no new file behind.
std::vector<std::string> SplitFileIntoParts(std::string_view file_name, std::uint32_t part_size, bool write_script,
                                            std::int32_t scale, const TCopyProgress& on_progress) {
  if (part_size == 0) return {};
  const std::int64_t size = GetFileSize64(file_name);
  if (size < 0 || size <= static_cast<std::int64_t>(part_size) ||
      simplestrfunc::LowerCaseCz(file_name).find("_splitid_") != std::string::npos) {
    return {std::string(file_name)};
  }
  // Rounds up: 2500 bytes in parts of 1000 gives 2 + 1 = 3 parts.
  const auto count = static_cast<int>(size / part_size + (size % part_size != 0 ? 1 : 0));

  TFile src;
  if (!src.Open(file_name, 0)) return {};
  if (scale > 0) src.ProgressScale = scale;
  src.ProgressOverWholeFile = true;
  const std::int32_t attr = src.GetFileAttr();
  const double date = src.GetFileDate();

  // Every file goes to a temporary name first; the old files of the final
  // names stay until all new ones are complete.
  struct Piece {
    std::string name, temp;
  };
  std::vector<Piece> pieces;
  bool ok = true;
  for (int n = 1; n <= count; ++n) {
    Piece piece{SplitPartName(file_name, n, count), {}};
    piece.temp = TempNameBeside(piece.name);
    TFile part;
    if (!part.Rewrite(piece.temp)) {
      ok = false;
      break;
    }
    pieces.push_back(piece);
    // Copies at most part_size bytes, starting where the previous part stopped, because the source
    // position is kept rather than reset to 0; with ProgressOverWholeFile the progress keeps
    // running across the parts.
    bool copied = src.CopyEngine(&src, &part, nullptr, false, true, part_size, on_progress) && part.Flush();
    const std::int64_t part_len = part.GetSize();
    copied = part.Close() && copied;
    if (!copied || part_len < 0) {
      ok = false;
      break;
    }
    if (part_len == 0) {  // the source ended early
      DeleteFileLong(piece.temp);
      pieces.pop_back();
      break;
    }
    if (part_len < static_cast<std::int64_t>(part_size)) break;
  }
  src.Close();
  ok = ok && !pieces.empty();

  std::vector<std::string> list;
  for (const Piece& p : pieces) list.push_back(p.name);
  bool with_script = false;
  if (ok && write_script) {
    Piece script{SplitScriptName(file_name), {}};
    script.temp = TempNameBeside(script.name);
    if (WriteNewFile(script.temp, RebuildScript(file_name, size, list, script.name))) {
      pieces.push_back(script);
      with_script = true;
    } else {
      // An old script would join other parts than these.
      DeleteFileLong(script.temp);
      DeleteFileLong(script.name);
    }
  }

  // placed counts the pieces already renamed to their final names, so on failure the pieces before
  // it are deleted by final name and the rest by temporary name.
  std::size_t placed = 0;
  if (ok) {
    for (; placed < pieces.size(); ++placed) {
      if (!PutInPlace(pieces[placed].temp, pieces[placed].name)) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) {
    for (std::size_t i = 0; i < pieces.size(); ++i) DeleteFileLong(i < placed ? pieces[i].name : pieces[i].temp);
    return {};
  }
  if (with_script) list.push_back(pieces.back().name);
  for (const std::string& f : list) {
    // A zero date read from the open source falls back to reading the date and attributes from the
    // source by name.
    if (date != 0) SetFileDateAttr(attr, f, date);
    else CopyFileDateAttr(file_name, f);
  }
  return list;
}

}  // namespace kv
