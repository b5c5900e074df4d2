#include "adapters/uno/unosheet.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/bridge/XBridgeFactory2.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/Date.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/textenc.h>
#include <rtl/ustring.hxx>

#include "foundation/OpenOfficeSheet.h"
#include "foundation/StrFunc.h"
#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/simplestrfunc.h"

extern char** environ;

namespace kv {
namespace {

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OString;
using rtl::OUString;
using rtl::OUStringToOString;

#ifndef KV_LO_PROGRAM_DIR
#define KV_LO_PROGRAM_DIR "/usr/lib/libreoffice/program"
#endif

std::mutex g_mutex;
UnoOfficeSettings g_settings{KV_LO_PROGRAM_DIR, 60000, 10000};
std::vector<int> g_running;   // offices started and not ended

OUString U(const std::string& cp1250) {
  const std::string utf8 = Cp1250ToUtf8(cp1250);
  return OUString(utf8.data(), static_cast<sal_Int32>(utf8.size()), RTL_TEXTENCODING_UTF8);
}

std::string Cp(const OUString& s) {
  const OString utf8 = OUStringToOString(s, RTL_TEXTENCODING_UTF8);
  return Utf8ToCp1250(std::string_view(utf8.getStr(), static_cast<std::size_t>(utf8.getLength())));
}

template <typename T>
Sequence<T> Seq(std::initializer_list<T> items) {
  Sequence<T> s(static_cast<sal_Int32>(items.size()));
  std::copy(items.begin(), items.end(), s.getArray());
  return s;
}

css::beans::PropertyValue Prop(const char* name, const Any& value) {
  css::beans::PropertyValue p;
  p.Name = OUString::createFromAscii(name);
  p.Value = value;
  return p;
}

// Days from 1 January 1970 of a Gregorian date.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

// The bytes of a small file (/proc), empty when it cannot be read.
std::string ReadSmall(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The OSL_PIPE sockets that the processes of a group listen on: the office's
// own pipe and its single-instance pipe. The office puts them into /tmp
// whatever TMPDIR says and removes them only when it ends normally, so the
// server has to know them to remove what a killed office leaves.
std::vector<std::string> GroupSockets(int pgid) {
  std::set<std::string> inodes;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* e = ::readdir(proc)) {
      if (std::atoi(e->d_name) <= 0) continue;
      const std::string dir = std::string("/proc/") + e->d_name;
      const std::string st = ReadSmall(dir + "/stat");
      const auto close = st.rfind(')');
      if (close == std::string::npos) continue;
      // After the command: state, parent, group.
      int ppid = 0, pgrp = 0;
      char state = 0;
      if (std::sscanf(st.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3 || pgrp != pgid) continue;
      if (DIR* fds = ::opendir((dir + "/fd").c_str())) {
        while (dirent* f = ::readdir(fds)) {
          char target[128];
          const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target - 1);
          if (n <= 8) continue;
          const std::string t(target, static_cast<std::size_t>(n));
          if (t.rfind("socket:[", 0) == 0 && t.back() == ']') inodes.insert(t.substr(8, t.size() - 9));
        }
        ::closedir(fds);
      }
    }
    ::closedir(proc);
  }
  // "Num RefCount Protocol Flags Type St Inode Path"
  std::vector<std::string> found;
  const std::string table = ReadSmall("/proc/net/unix");
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(start, end - start);
    start = end + 1;
    char inode[32], path[4096];
    if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %*s %*s %31s %4095s", inode, path) != 2) continue;
    if (inodes.count(inode) && std::strstr(path, "/OSL_PIPE_") && path[0] == '/') found.emplace_back(path);
  }
  return found;
}

void RemoveSockets(const std::vector<std::string>& sockets) {
  for (const auto& s : sockets) {
    struct stat st {};
    if (::lstat(s.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(s.c_str());
  }
}

// A process listens on the OSL pipe of that name (its socket is bound).
bool PipeListened(const std::string& name) {
  const std::string want = "/OSL_PIPE_" + std::to_string(::getuid()) + "_" + name;
  const std::string table = ReadSmall("/proc/net/unix");
  for (std::size_t start = 0; start < table.size();) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(start, end - start);
    start = end + 1;
    if (line.size() >= want.size() && line.compare(line.size() - want.size(), want.size(), want) == 0) return true;
  }
  return false;
}

// A fresh connection to an office can be dropped while it is being set up
// (its first calls fail as "disposed"), and an office that listens on its
// pipe may not take a connection at once on a loaded system: either is tried
// again, a few times.
constexpr int kBridgeAttempts = 5;

// How long a visible office may take to bind the program's pipe once it answers.
constexpr int kAttachPipeWaitMs = 10000;

// True once the process has ended (and is reaped). A pid that is no longer
// a child of this process (reaped before) has ended too, even when a process
// of that number runs: that one is a stranger and is never signalled.
bool ProcessEnded(int pid) {
  if (pid <= 0) return true;
  const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

// What a private folder of an office holds besides the profile: the list of
// its sockets, which the wrapper that runs the office removes with the folder
// when the office ends, whoever ends it.
constexpr const char* kSocketList = "/sockets";

// The shell around every office: it runs the office, then removes the sockets
// and the private folder. So an office left open for the user cleans up after
// itself when the user ends it, even when the program has ended long before.
constexpr const char* kWrapper =
    "d=$1; shift; \"$@\"; rc=$?; "
    "if [ -f \"$d/sockets\" ]; then while IFS= read -r s; do [ -S \"$s\" ] && rm -f \"$s\"; done < \"$d/sockets\"; fi; "
    "rm -rf \"$d\"; exit $rc";

// An office whose document was left open for the user. It is watched: when
// the user closes that document and no other is open, the office is told to
// end (a visible office would otherwise stay with its start centre); once the
// office has ended, whatever it left is removed.
struct LeftOpen {
  int pid = -1;
  std::string profile_dir;  // CP1250
  std::vector<std::string> sockets;
  int quit_timeout_ms = 10000;
  Reference<css::uno::XComponentContext> ctx;
  Reference<css::frame::XDesktop2> desktop;
  Reference<css::sheet::XSpreadsheetDocument> doc;
  bool terminating = false;
  std::chrono::steady_clock::time_point deadline;
};

// Another document than ours open in the office.
bool OtherDocumentOpen(const Reference<css::frame::XDesktop2>& desktop) {
  Reference<css::container::XEnumeration> e = desktop->getComponents()->createEnumeration();
  while (e->hasMoreElements())
    if (Reference<css::frame::XModel>(e->nextElement(), UNO_QUERY).is()) return true;
  return false;
}

// One pass over one office; false when it has ended and is cleaned up.
bool WatchOnce(LeftOpen& x) {
  if (ProcessEnded(x.pid)) {
    x.doc.clear();
    x.desktop.clear();
    x.ctx.clear();
    RemoveSockets(x.sockets);
    if (!x.profile_dir.empty()) DeleteFileOrTree(x.profile_dir);
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (x.terminating) {
    if (now >= x.deadline) ::kill(-x.pid, SIGKILL);
    return true;
  }
  if (!x.doc.is()) return true;
  bool closed = false;
  try {
    Reference<css::frame::XModel> model(x.doc, UNO_QUERY);
    closed = !model.is() || !model->getCurrentController().is();
  } catch (const css::uno::Exception&) {
    closed = true;  // disposed: the user closed it
  }
  if (!closed) return true;
  x.doc.clear();
  bool other = false;
  try {
    other = x.desktop.is() && OtherDocumentOpen(x.desktop);
    if (!other && x.desktop.is()) x.desktop->terminate();
  } catch (const css::uno::Exception&) {
    // An office that ends while asked to has done what it was asked.
  }
  x.desktop.clear();
  x.ctx.clear();
  if (!other) {
    x.terminating = true;
    x.deadline = now + std::chrono::milliseconds(x.quit_timeout_ms);
  }
  return true;
}

class LeftOpenWatcher {
 public:
  void Add(LeftOpen x) {
    std::lock_guard<std::mutex> lock(m_);
    items_.push_back(std::move(x));
    if (!thread_.joinable() && !stop_) thread_ = std::thread([this] { Run(); });
  }

  // One pass now (a new office is about to start: the ended ones go first).
  void Sweep() {
    std::lock_guard<std::mutex> lock(m_);
    if (!stop_) SweepLocked();
  }

  std::size_t Count() {
    std::lock_guard<std::mutex> lock(m_);
    return items_.size();
  }

  // No more watching: the thread ends, and with release the offices'
  // objects are let go (while the bridges still carry their release). The
  // offices stay the user's; the shell around each removes what it leaves
  // once it ends.
  void Stop(bool release) {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (!release) return;
    std::lock_guard<std::mutex> lock(m_);
    for (LeftOpen& x : items_) {
      x.doc.clear();
      x.desktop.clear();
      x.ctx.clear();
    }
  }

 private:
  void SweepLocked() {
    items_.erase(std::remove_if(items_.begin(), items_.end(), [](LeftOpen& x) { return !WatchOnce(x); }),
                 items_.end());
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stop_) {
      cv_.wait_for(lock, std::chrono::milliseconds(250));
      if (!stop_) SweepLocked();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<LeftOpen> items_;
  std::thread thread_;
  bool stop_ = false;
};

// Never destroyed: a watcher joined during static destruction would wait
// for a thread that talks to a runtime already half gone (EndUnoSheetServer
// stops it at an orderly point).
LeftOpenWatcher& Watcher() {
  static auto* w = new LeftOpenWatcher;
  return *w;
}

// The profile an office starts from: an empty one makes LibreOffice
// synchronise its extensions and start a second time. The build id of the
// installation in user/extensions says that this was done; a visible office
// shows no tip of the day, and its user interface is Czech (the language pack
// libreoffice-l10n-cs; without it the office stays English). The folder is
// private and thrown away with the office, so its files are written plainly.
void PrepareProfile(const std::string& os_profile, const std::string& program_dir) {
  const std::string rc = ReadSmall(program_dir + "/versionrc");
  std::string buildid;
  for (std::size_t start = 0; start < rc.size();) {
    std::size_t end = rc.find('\n', start);
    if (end == std::string::npos) end = rc.size();
    std::string line = rc.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("buildid=", 0) == 0) buildid = line.substr(8);
  }
  auto write = [](const std::string& file, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    (void)w;
    ::close(fd);
  };
  const std::string user = os_profile + "/user";
  ::mkdir(os_profile.c_str(), 0700);
  ::mkdir(user.c_str(), 0700);
  if (!buildid.empty()) {
    ::mkdir((user + "/extensions").c_str(), 0700);
    write(user + "/extensions/buildid", buildid);
  }
  write(user + "/registrymodifications.xcu",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
        "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"ShowTipOfTheDay\" "
        "oor:op=\"fuse\"><value>false</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" "
        "oor:op=\"fuse\"><value>false</value></prop></item>\n"
        // The office speaks Czech (menus, its questions) whatever the system's
        // language, and its documents are Czech too: the locale and the
        // documents' language are cs-CZ, so what the user types into a sheet
        // ("1,5", "1.5.2024") is read as a Czech number or date. Cells the
        // program writes are texts, numbers and dates by value, whatever the
        // locale.
        "<item oor:path=\"/org.openoffice.Office.Linguistic/General\"><prop oor:name=\"UILocale\" "
        "oor:op=\"fuse\"><value>cs</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Setup/L10N\"><prop oor:name=\"ooLocale\" "
        "oor:op=\"fuse\"><value>cs</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Setup/L10N\"><prop oor:name=\"ooSetupSystemLocale\" "
        "oor:op=\"fuse\"><value>cs-CZ</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Linguistic/General\"><prop oor:name=\"DefaultLocale\" "
        "oor:op=\"fuse\"><value>cs-CZ</value></prop></item>\n"
        "</oor:items>\n");
}

void Forget(int pid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_running.erase(std::remove(g_running.begin(), g_running.end(), pid), g_running.end());
}

void EndAtExit();

// The component context of this process (it only carries the URP bridges to
// the offices): made once, ended once by EndConnections, never released by a
// static destructor.
struct Runtime {
  std::mutex m;
  Reference<css::uno::XComponentContext> ctx;
  // The office joined on the program's pipe, one connection for every join
  // (see UnoSheetServer::Attach).
  Reference<css::uno::XComponentContext> joined;
  bool ended = false;
};
Runtime& TheRuntime() {
  static auto* r = new Runtime;
  return *r;
}

Reference<css::uno::XComponentContext> LocalContext(const std::string& program_dir) {
  Runtime& rt = TheRuntime();
  std::lock_guard<std::mutex> lock(rt.m);
  if (rt.ended)
    throw ESheetCalc("UnoSheetServer: the office connections of this process have ended", SheetFailure::NoOffice);
  if (!rt.ctx.is()) {
    try {
      // The bridge needs the office's own types too, not only the runtime's.
      rtl::Bootstrap::set("URE_MORE_TYPES", U("<file://" + program_dir + "/types>*"));
      rt.ctx = cppu::defaultBootstrap_InitialComponentContext(U("file://" + program_dir + "/unorc"));
    } catch (const css::uno::Exception& e) {
      throw ESheetCalc("UNO bootstrap failed: " + Cp(e.Message));
    } catch (const cppu::BootstrapException& e) {
      throw ESheetCalc("UNO bootstrap failed: " + Cp(e.getMessage()));
    }
    // For a program that never calls EndUnoSheetServer.
    std::atexit(EndAtExit);
  }
  return rt.ctx;
}

// Every bridge is disposed, which joins its threads, and then the context:
// afterwards no thread of this process is inside the runtime.
void EndConnections() {
  Watcher().Stop(true);
  Runtime& rt = TheRuntime();
  std::lock_guard<std::mutex> lock(rt.m);
  if (rt.ended) return;
  rt.ended = true;
  rt.joined.clear();
  if (!rt.ctx.is()) return;
  try {
    Reference<css::bridge::XBridgeFactory2> factory = css::bridge::BridgeFactory::create(rt.ctx);
    const Sequence<Reference<css::bridge::XBridge>> bridges = factory->getExistingBridges();
    for (const auto& b : bridges) {
      Reference<css::lang::XComponent> c(b, UNO_QUERY);
      if (c.is()) c->dispose();
    }
  } catch (const css::uno::Exception&) {
  }
  try {
    Reference<css::lang::XComponent> c(rt.ctx, UNO_QUERY);
    if (c.is()) c->dispose();
  } catch (const css::uno::Exception&) {
  }
  rt.ctx.clear();
}

// At exit some of the runtime's statics may be gone already (those made after
// the bootstrap), so nothing of UNO is touched any more: the watcher stops
// calling the offices, and every remote object and the context stay held.
void EndAtExit() {
  Watcher().Stop(false);
  Runtime& rt = TheRuntime();
  std::lock_guard<std::mutex> lock(rt.m);
  rt.ended = true;
}

// Once per process, and only while nobody chose another disposition for SIGPIPE.
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  });
}

class UnoSheetServer final : public TSheetServer {
 public:
  explicit UnoSheetServer(const SheetServerOptions& opt) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      settings_ = g_settings;
    }
    Watcher().Sweep();
    if (opt.attach) Attach();
    else Start(opt.visible);
  }

  ~UnoSheetServer() override {
    if (pid_ > 0) {
      // Left open for the user: the office is watched until it ends.
      LeftOpen x;
      x.pid = pid_;
      x.profile_dir = profile_dir_;
      ListSockets();  // what the office bound since its start goes too
      x.sockets = sockets_;
      x.quit_timeout_ms = settings_.quit_timeout_ms;
      if (Alive()) {
        x.ctx = ctx_;
        x.desktop = desktop_;
        x.doc = doc_;
      }
      Release();
      Forget(pid_);
      Watcher().Add(std::move(x));
    }
  }

  bool Alive() override {
    if (attached_) return ctx_.is() && !dead_;
    return pid_ > 0 && !Exited() && !dead_;
  }

  std::string ProductName() override { return ProductKey("ooName"); }
  std::string ProductVersion() override { return ProductKey("ooSetupVersion"); }

  void NewDocument(bool visible) override { Load("private:factory/scalc", visible, "a new document"); }

  void OpenDocument(const std::string& url, bool visible) override { Load(url, visible, "the file"); }

  bool HasDocument() override { return doc_.is(); }

  // A document this server did not load (the one a join took over) is the
  // user's: it is let go of, never closed.
  void CloseDocument() override {
    if (!doc_.is()) return;
    Reference<css::sheet::XSpreadsheetDocument> doc = doc_;
    const bool own = own_doc_;
    doc_.clear();
    own_doc_ = false;
    ForgetDocumentState();
    if (!own || !Alive()) return;
    Call([&] {
      Reference<css::util::XCloseable> closeable(doc, UNO_QUERY);
      try {
        if (closeable.is()) {
          closeable->close(true);
          return;
        }
      } catch (const css::util::CloseVetoException&) {
      }
      Reference<css::lang::XComponent>(doc, UNO_QUERY_THROW)->dispose();
    });
  }

  void StoreDocument(const std::string& url) override {
    const std::string ext = simplestrfunc::UpperCaseCz(simplestrfunc::ExtractExtNoDot(url));
    const char* filter = ext == "XLS"    ? "MS Excel 97"
                         : ext == "XLSX" ? "Calc MS Excel 2007 XML"
                         : ext == "ODS"  ? "calc8"
                         : ext == "CSV"  ? "Text - txt - csv (StarCalc)"
                                         : nullptr;
    if (!filter) throw ESheetCalc("UnoSheetServer: no format for the extension " + ext);
    Call([&] {
      Reference<css::frame::XStorable> storable(Doc(), UNO_QUERY_THROW);
      auto props = Seq({Prop("FilterName", Any(OUString::createFromAscii(filter))), Prop("Overwrite", Any(true))});
      if (ext == "CSV") {
        // Text files of this program are code page 1250 (the office would
        // write the system's character set, "?" for a Czech letter under a
        // C locale): field separator ",", text delimiter '"', character set.
        const std::string options = "44,34," + std::to_string(RTL_TEXTENCODING_MS_1250);
        props.realloc(3);
        props.getArray()[2] = Prop("FilterOptions", Any(OUString::createFromAscii(options.c_str())));
      }
      storable->storeToURL(U(url), props);
    });
  }

  void Quit() override {
    if (attached_) {
      QuitJoined();
      return;
    }
    if (pid_ <= 0) return;
    ListSockets();
    const Reference<css::uno::XInterface> mine(doc_, UNO_QUERY);
    try {
      CloseDocument();
    } catch (const ESheetCalc&) {
    }
    // A visible office is the user's too: one holding a document the user
    // opened there is not ended with it. It stays, and is cleaned up once the
    // user ends it (the destructor hands it to the watcher).
    if (visible_ && Alive() && desktop_.is() && HoldsOtherDocument(mine)) {
      Release();
      return;
    }
    if (!Exited()) {
      try {
        if (desktop_.is()) desktop_->terminate();
      } catch (const css::uno::Exception&) {
        // The bridge goes down with the office; that is the expected answer.
      }
    }
    Release();
    EndProcess(true);
  }

  int SheetCount() override {
    return Call([&] { return static_cast<int>(Sheets()->getCount()); });
  }

  std::string SheetName(int index0) override {
    return Call([&] { return Cp(Named(index0)->getName()); });
  }

  int SheetIndex(const std::string& name) override {
    return Call([&] {
      Reference<css::container::XIndexAccess> sheets = Sheets();
      const OUString n = U(name);
      for (sal_Int32 i = 0; i < sheets->getCount(); ++i)
        if (Reference<css::container::XNamed>(sheets->getByIndex(i), UNO_QUERY_THROW)->getName() == n)
          return static_cast<int>(i);
      return -1;
    });
  }

  void AppendSheet(const std::string& name) override {
    Call([&] {
      Reference<css::sheet::XSpreadsheets> sheets = Doc()->getSheets();
      Reference<css::container::XIndexAccess> index(sheets, UNO_QUERY_THROW);
      sheets->insertNewByName(U(name), static_cast<sal_Int16>(index->getCount()));
    });
  }

  void RemoveSheet(int index0) override {
    Call([&] { Doc()->getSheets()->removeByName(Named(index0)->getName()); });
  }

  void SetSheetName(int index0, const std::string& name) override {
    Call([&] { Named(index0)->setName(U(name)); });
  }

  void SelectSheet(int index0) override {
    Call([&] {
      Reference<css::sheet::XSpreadsheet> sheet(Sheets()->getByIndex(index0), UNO_QUERY_THROW);
      Reference<css::frame::XModel> model(Doc(), UNO_QUERY_THROW);
      Reference<css::sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY);
      if (view.is()) view->setActiveSheet(sheet);
      sheet_ = sheet;
    });
  }

  SheetCell ReadCell(int row0, int col0) override {
    return Call([&] {
      Reference<css::table::XCell> cell = Sheet()->getCellByPosition(col0, row0);
      SheetCell out;
      auto shown = [&] { return Cp(Reference<css::text::XText>(cell, UNO_QUERY_THROW)->getString()); };
      bool numeric = false;
      switch (cell->getType()) {
        case css::table::CellContentType_EMPTY: out.kind = SheetCell::Empty; return out;
        case css::table::CellContentType_TEXT:
          out.kind = SheetCell::Text;
          out.text = shown();
          return out;
        case css::table::CellContentType_VALUE: numeric = true; break;
        case css::table::CellContentType_FORMULA: {
          sal_Int32 result = 0;
          Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)->getPropertyValue("FormulaResultType2") >>=
              result;
          if (result == css::sheet::FormulaResult::VALUE) numeric = true;
          else out.kind = result == css::sheet::FormulaResult::ERROR ? SheetCell::Error : SheetCell::Text;
          break;
        }
        default: out.kind = SheetCell::Text;
      }
      if (!numeric) {
        out.text = shown();
        return out;
      }
      out.kind = SheetCell::Number;
      out.value = cell->getValue();
      const sal_Int16 type = FormatType(cell);
      const bool date = (type & css::util::NumberFormat::DATE) != 0;
      const bool time = (type & css::util::NumberFormat::TIME) != 0;
      if (date || time) {
        out.kind = date && time ? SheetCell::DateTime : date ? SheetCell::Date : SheetCell::Time;
        out.value += NullDateOffset();
      }
      return out;
    });
  }

  void WriteText(int row0, int col0, const std::string& text) override {
    Call([&] {
      Reference<css::text::XText>(Sheet()->getCellByPosition(col0, row0), UNO_QUERY_THROW)->setString(U(text));
    });
  }

  void WriteNumber(int row0, int col0, double value) override {
    Call([&] { Sheet()->getCellByPosition(col0, row0)->setValue(value); });
  }

  void WriteDate(int row0, int col0, double serial, bool with_time) override {
    Call([&] {
      Reference<css::table::XCell> cell = Sheet()->getCellByPosition(col0, row0);
      cell->setValue(serial - NullDateOffset());
      Reference<css::util::XNumberFormatsSupplier> supplier(Doc(), UNO_QUERY_THROW);
      Reference<css::util::XNumberFormatTypes> types(supplier->getNumberFormats(), UNO_QUERY_THROW);
      const sal_Int32 key = types->getStandardFormat(
          with_time ? css::util::NumberFormat::DATETIME : css::util::NumberFormat::DATE, css::lang::Locale());
      Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)->setPropertyValue("NumberFormat", Any(key));
    });
  }

  void SetColumnWidth(int col0, std::int32_t width) override {
    Call([&] { Column(col0)->setPropertyValue("Width", Any(static_cast<sal_Int32>(width))); });
  }

  std::int32_t ColumnWidth(int col0) override {
    return Call([&] {
      sal_Int32 w = 0;
      Column(col0)->getPropertyValue("Width") >>= w;
      return static_cast<std::int32_t>(w);
    });
  }

  void UsedEnd(int& row0, int& col0) override {
    Call([&] {
      Reference<css::sheet::XSheetCellCursor> cursor = Sheet()->createCursor();
      Reference<css::sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
      const css::table::CellRangeAddress a =
          Reference<css::sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
      row0 = a.EndRow;
      col0 = a.EndColumn;
    });
  }

 private:
  // Runs one exchange with the office; its failures become ESheetCalc, and a
  // lost office is told apart from a refused request.
  template <typename F>
  auto Call(F&& f) -> decltype(f()) {
    const char* gone = "UnoSheetServer: the office is no longer running";
    if (!Alive()) throw ESheetCalc(gone, SheetFailure::OfficeGone);
    try {
      return f();
    } catch (const css::lang::DisposedException&) {
      dead_ = true;
      throw ESheetCalc(gone, SheetFailure::OfficeGone);
    } catch (const css::uno::Exception& e) {
      if (Exited()) {
        dead_ = true;
        throw ESheetCalc(gone, SheetFailure::OfficeGone);
      }
      throw ESheetCalc("UnoSheetServer: " + Cp(e.Message));
    }
  }

  Reference<css::sheet::XSpreadsheetDocument> Doc() {
    if (!doc_.is()) throw ESheetCalc("UnoSheetServer: no document is open");
    return doc_;
  }
  Reference<css::container::XIndexAccess> Sheets() {
    return Reference<css::container::XIndexAccess>(Doc()->getSheets(), UNO_QUERY_THROW);
  }
  Reference<css::container::XNamed> Named(int index0) {
    return Reference<css::container::XNamed>(Sheets()->getByIndex(index0), UNO_QUERY_THROW);
  }
  Reference<css::sheet::XSpreadsheet> Sheet() {
    if (!sheet_.is()) sheet_.set(Sheets()->getByIndex(0), UNO_QUERY_THROW);
    return sheet_;
  }
  Reference<css::beans::XPropertySet> Column(int col0) {
    Reference<css::table::XColumnRowRange> range(Sheet(), UNO_QUERY_THROW);
    return Reference<css::beans::XPropertySet>(range->getColumns()->getByIndex(col0), UNO_QUERY_THROW);
  }

  // Every exchange crosses a process boundary, so what a document answers
  // once (its formats, its null date) is kept until it is closed.
  sal_Int16 FormatType(const Reference<css::table::XCell>& cell) {
    sal_Int32 key = 0;
    Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)->getPropertyValue("NumberFormat") >>= key;
    auto it = format_types_.find(key);
    if (it != format_types_.end()) return it->second;
    if (!formats_.is())
      formats_ = Reference<css::util::XNumberFormatsSupplier>(Doc(), UNO_QUERY_THROW)->getNumberFormats();
    Reference<css::beans::XPropertySet> format = formats_->getByKey(key);
    sal_Int16 type = 0;
    if (format.is()) format->getPropertyValue("Type") >>= type;
    format_types_[key] = type;
    return type;
  }

  // Days from 30 December 1899 to the document's null date.
  double NullDateOffset() {
    if (!null_offset_known_) {
      css::util::Date null_date;
      Reference<css::beans::XPropertySet>(Doc(), UNO_QUERY_THROW)->getPropertyValue("NullDate") >>= null_date;
      null_offset_ = static_cast<double>(DaysFromCivil(null_date.Year, null_date.Month, null_date.Day) -
                                         DaysFromCivil(1899, 12, 30));
      null_offset_known_ = true;
    }
    return null_offset_;
  }

  void ForgetDocumentState() {
    formats_.clear();
    format_types_.clear();
    null_offset_known_ = false;
    sheet_.clear();
  }

  std::string ProductKey(const char* key) {
    return Call([&] {
      Reference<css::lang::XMultiServiceFactory> provider(
          ctx_->getServiceManager()->createInstanceWithContext("com.sun.star.configuration.ConfigurationProvider",
                                                               ctx_),
          UNO_QUERY_THROW);
      const auto args = Seq({Any(Prop("nodepath", Any(OUString("/org.openoffice.Setup/Product"))))});
      Reference<css::container::XNameAccess> access(
          provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationAccess", args),
          UNO_QUERY_THROW);
      OUString value;
      access->getByName(OUString::createFromAscii(key)) >>= value;
      Reference<css::lang::XComponent> done(access, UNO_QUERY);
      if (done.is()) done->dispose();
      return Cp(value);
    });
  }

  void Load(const std::string& url, bool visible, const char* what) {
    // A document taken over by a join is only let go of: it stays open
    // beside the new one.
    if (doc_.is()) CloseDocument();
    Call([&] {
      // Loaded hidden and then shown: a visible office that is asked for a
      // visible document while it is still settling its first window may never
      // answer.
      const auto props = Seq({Prop("Hidden", Any(true)),
                              Prop("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE))});
      Reference<css::lang::XComponent> component =
          Reference<css::frame::XComponentLoader>(desktop_, UNO_QUERY_THROW)->loadComponentFromURL(U(url), "_blank",
                                                                                                   0, props);
      Reference<css::sheet::XSpreadsheetDocument> doc(component, UNO_QUERY);
      if (!doc.is()) {
        // Something that is no spreadsheet: it must not stay open.
        if (component.is()) component->dispose();
        throw ESheetCalc(std::string("UnoSheetServer: the office cannot load ") + what);
      }
      doc_ = doc;
      own_doc_ = true;
      ForgetDocumentState();
      if (visible) {
        Reference<css::frame::XModel> model(doc, UNO_QUERY_THROW);
        Reference<css::awt::XWindow> window = model->getCurrentController()->getFrame()->getContainerWindow();
        window->setVisible(true);
      }
    });
    if (!doc_.is()) throw ESheetCalc(std::string("UnoSheetServer: the office cannot load ") + what);
  }

  bool Exited() {
    if (attached_) return dead_ || !ctx_.is();
    if (pid_ <= 0) return true;
    if (exited_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

  void Release() {
    ForgetDocumentState();
    doc_.clear();
    own_doc_ = false;
    desktop_.clear();
    ctx_.clear();
  }

  // Waits up to ms for the office's group leader to exit; windows stay
  // painted meanwhile (the idle step).
  bool WaitExit(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Exited()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      IdleStep();
    }
    return true;
  }

  // asked: the office was told to terminate and gets time to do so.
  void EndProcess(bool asked) {
    if (pid_ <= 0) return;
    if (asked) WaitExit(settings_.quit_timeout_ms);
    // oosplash may leave soffice.bin behind it: the whole group goes.
    ::kill(-pid_, SIGTERM);
    if (!WaitExit(3000)) {
      ::kill(-pid_, SIGKILL);
      WaitExit(5000);
    }
    for (int i = 0; i < 150 && ::kill(-pid_, 0) == 0; ++i) {
      ::kill(-pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!Exited()) ::waitpid(pid_, nullptr, 0);
    Forget(pid_);
    pid_ = -1;
    RemoveSockets(sockets_);
    sockets_.clear();
    if (!profile_dir_.empty()) DeleteFileOrTree(profile_dir_);
    profile_dir_.clear();
  }

  // Joins the office of this program that accepts on the program's pipe (a
  // visible one it started) and takes its active document, else the first
  // spreadsheet it holds.
  //
  // Every join of the process shares one connection to the office, kept
  // until the office ends. The runtime keeps one proxy per object of the
  // office for the whole process, whichever connection brought it; with a
  // connection per join, a join made just after the last one let go of its
  // connection could be handed that connection's proxies while it was torn
  // down, and its calls failed as disposed.
  void Attach() {
    IgnoreBrokenPipes();
    Reference<css::bridge::XUnoUrlResolver> resolver = Resolver();
    const OUString url = U("uno:pipe,name=" + UnoAttachPipe() + ";urp;StarOffice.ComponentContext");
    Runtime& rt = TheRuntime();
    for (int attempt = 1;; ++attempt) {
      try {
        {
          std::lock_guard<std::mutex> lock(rt.m);
          if (!rt.joined.is()) rt.joined.set(resolver->resolve(url), UNO_QUERY_THROW);
          ctx_ = rt.joined;
        }
        desktop_ = css::frame::Desktop::create(ctx_);
        doc_.set(desktop_->getCurrentComponent(), UNO_QUERY);
        Reference<css::container::XEnumeration> e = desktop_->getComponents()->createEnumeration();
        while (!doc_.is() && e->hasMoreElements()) doc_.set(e->nextElement(), UNO_QUERY);
        break;
      } catch (const css::connection::NoConnectException&) {
        Release();
        // An office listens on the pipe but has not taken the connection
        // (its acceptor still busy, the system loaded): it is tried again a
        // little later. Nobody listening: there is no office to join.
        if (attempt >= kBridgeAttempts || !PipeListened(UnoAttachPipe()))
          throw ESheetCalc("UnoSheetServer: no office of this program is running", SheetFailure::NoOffice);
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200 * attempt);
        while (std::chrono::steady_clock::now() < next) IdleStep();
      } catch (const css::lang::DisposedException& e) {
        // The office of the kept connection has ended, or a fresh one was
        // dropped while it was settled: it is made again.
        Release();
        ForgetJoined(rt);
        if (attempt >= kBridgeAttempts)
          throw ESheetCalc("UnoSheetServer: the running office does not answer: " + Cp(e.Message),
                           SheetFailure::NoOffice);
      } catch (const css::uno::Exception& e) {
        Release();
        ForgetJoined(rt);
        throw ESheetCalc("UnoSheetServer: the running office does not answer: " + Cp(e.Message),
                         SheetFailure::NoOffice);
      }
    }
    attached_ = true;
  }

  // A document other than mine is open in the office (an office that does
  // not answer holds none that can be kept).
  bool HoldsOtherDocument(const Reference<css::uno::XInterface>& mine) {
    try {
      Reference<css::container::XEnumeration> e = desktop_->getComponents()->createEnumeration();
      while (e->hasMoreElements()) {
        Reference<css::frame::XModel> model(e->nextElement(), UNO_QUERY);
        if (model.is() && Reference<css::uno::XInterface>(model, UNO_QUERY) != mine) return true;
      }
    } catch (const css::uno::Exception&) {
    }
    return false;
  }

  static void ForgetJoined(Runtime& rt) {
    std::lock_guard<std::mutex> lock(rt.m);
    rt.joined.clear();
  }

  // A joined office belongs to whoever started it: only the document loaded
  // here is closed, and the office itself is never asked to end.
  void QuitJoined() {
    try {
      CloseDocument();
    } catch (const ESheetCalc&) {
    }
    Release();
    attached_ = false;
  }

  Reference<css::bridge::XUnoUrlResolver> Resolver() {
    Reference<css::uno::XComponentContext> local = LocalContext(KV_LO_PROGRAM_DIR);
    try {
      return css::bridge::UnoUrlResolver::create(local);
    } catch (const css::uno::Exception& e) {
      throw ESheetCalc("UnoSheetServer: no URL resolver: " + Cp(e.Message));
    }
  }

  void Start(bool visible) {
    const std::string soffice = settings_.program_dir + "/soffice";
    // profile_dir_ is a CP1250 name like every other; tmp is its OS form.
    std::string tmp = ToOsPath(simplestrfunc::GetTempDir()) + "kv-office.XXXXXX";
    if (::mkdtemp(tmp.data()) == nullptr) throw ESheetCalc("UnoSheetServer: no temporary folder for the office");
    profile_dir_ = Cp1250FromOsName(tmp);

    // The bridge writes to the office's pipe; an office that has just died must
    // give a write error there, not end this process with SIGPIPE.
    IgnoreBrokenPipes();

    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const std::string pipe =
        "kv_office_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd());
    PrepareProfile(tmp + "/profile", settings_.program_dir);
    if (::access(soffice.c_str(), X_OK) != 0) {
      DeleteFileOrTree(profile_dir_);
      profile_dir_.clear();
      throw ESheetCalc("UnoSheetServer: cannot start " + soffice, SheetFailure::NoOffice);
    }
    std::vector<std::string> args = {"/bin/sh", "-c", kWrapper, "kv-office", tmp, soffice};
    if (!visible) {
      args.push_back("--headless");
      args.push_back("--invisible");
    }
    for (const char* a : {"--nologo", "--nodefault", "--norestore", "--nolockcheck", "--nofirststartwizard"})
      args.push_back(a);
    args.push_back("-env:UserInstallation=" + FileNameToUrl(profile_dir_ + "/profile"));
    args.push_back("--accept=pipe,name=" + pipe + ";urp;StarOffice.ComponentContext");
    // A visible office is the user's too: the program can join it later on
    // the pipe of its own name (the first such office holds that pipe).
    if (visible) args.push_back("--accept=pipe,name=" + UnoAttachPipe() + ";urp;StarOffice.ComponentContext");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The office's own scratch files go into its private folder, so that an
    // office that had to be killed leaves nothing in the temporary folder.
    const std::string scratch = tmp + "/tmp";
    ::mkdir(scratch.c_str(), 0700);
    std::string tmpdir = "TMPDIR=" + scratch;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "TMPDIR=", 7) != 0) envp.push_back(*e);
    envp.push_back(tmpdir.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    const std::string log = tmp + "/office.log";
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      DeleteFileOrTree(profile_dir_);
      profile_dir_.clear();
      throw ESheetCalc("UnoSheetServer: cannot start " + soffice, SheetFailure::NoOffice);
    }
    pid_ = pid;
    visible_ = visible;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_running.push_back(pid_);
    }
    try {
      Connect(pipe);
    } catch (...) {
      // The sockets of an office that never answered are found all the same.
      sockets_ = GroupSockets(pid_);
      Release();
      EndProcess(false);
      throw;
    }
    if (visible) {
      // The office binds the program's pipe in an acceptor of its own, which
      // may come a moment after the first one answers: until then a join
      // finds no office, and the pipe's socket would be missing from the list
      // of what to remove. Another office may hold the pipe already.
      const auto end = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::min(settings_.start_timeout_ms, kAttachPipeWaitMs));
      while (!PipeListened(UnoAttachPipe()) && !Exited() && std::chrono::steady_clock::now() < end) {
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < next) IdleStep();
      }
    }
    ListSockets();
  }

  // The sockets the office's group listens on now, added to those known, and
  // written for the shell around the office (temporary file, then renamed:
  // the shell reads either the old list or the new one).
  void ListSockets() {
    if (pid_ <= 0 || profile_dir_.empty()) return;
    for (auto& s : GroupSockets(pid_))
      if (std::find(sockets_.begin(), sockets_.end(), s) == sockets_.end()) sockets_.push_back(std::move(s));
    std::string list;
    for (const auto& s : sockets_) list += s + "\n";
    const std::string file = ToOsPath(profile_dir_) + kSocketList;
    const std::string part = file + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = ::write(fd, list.data(), list.size()) == static_cast<ssize_t>(list.size());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced || ::rename(part.c_str(), file.c_str()) != 0) ::unlink(part.c_str());
  }

  void Connect(const std::string& pipe) {
    Reference<css::bridge::XUnoUrlResolver> resolver = Resolver();
    const OUString url = U("uno:pipe,name=" + pipe + ";urp;StarOffice.ComponentContext");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.start_timeout_ms);
    for (;;) {
      try {
        ctx_.set(resolver->resolve(url), UNO_QUERY_THROW);
        desktop_ = css::frame::Desktop::create(ctx_);
        return;
      } catch (const css::connection::NoConnectException&) {
      } catch (const css::lang::DisposedException&) {
        Release();  // a connection dropped while it was settled: made again
      } catch (const css::uno::Exception& e) {
        throw ESheetCalc("UnoSheetServer: the office does not answer: " + Cp(e.Message));
      }
      if (Exited()) throw ESheetCalc("UnoSheetServer: the office ended while starting", SheetFailure::NoOffice);
      if (std::chrono::steady_clock::now() >= end)
        throw ESheetCalc("UnoSheetServer: the office did not start in time", SheetFailure::NoOffice);
      // Windows stay painted while the office starts.
      const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      while (std::chrono::steady_clock::now() < next) IdleStep();
    }
  }

  UnoOfficeSettings settings_;
  int pid_ = -1;
  bool exited_ = false;
  bool dead_ = false;
  bool attached_ = false;  // joined a running office: no process of its own
  bool visible_ = false;   // started with windows (and on the program's pipe)
  bool own_doc_ = false;   // doc_ was loaded here (not taken over by a join)
  std::string profile_dir_;
  std::vector<std::string> sockets_;  // the office's OSL_PIPE sockets
  Reference<css::uno::XComponentContext> ctx_;
  Reference<css::frame::XDesktop2> desktop_;
  Reference<css::sheet::XSpreadsheetDocument> doc_;
  Reference<css::sheet::XSpreadsheet> sheet_;
  Reference<css::util::XNumberFormats> formats_;
  std::map<sal_Int32, sal_Int16> format_types_;
  double null_offset_ = 0;
  bool null_offset_known_ = false;
};

}  // namespace

std::unique_ptr<TSheetServer> MakeUnoSheetServer(const SheetServerOptions& options) {
  return std::make_unique<UnoSheetServer>(options);
}

std::string UnoAttachPipe() {
  // A pipe name ends at "," or ";" of the connection text and becomes part of
  // a socket's file name: only plain characters stay.
  std::string name = Cp1250ToUtf8(StrFunc::JustName(ProgramPathResolved()));
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') c = '_';
  return name.empty() ? std::string("kalvento") : name;
}

void RegisterUnoSheetServer() { SetSheetServerFactory(kSheetKindCalc, MakeUnoSheetServer); }

void EndUnoSheetServer() { EndConnections(); }

UnoOfficeSettings GetUnoOfficeSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_settings;
}

void SetUnoOfficeSettings(const UnoOfficeSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = settings;
}

std::vector<int> RunningUnoOffices() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_running;
}

std::size_t LeftOpenUnoOffices() { return Watcher().Count(); }

}  // namespace kv
