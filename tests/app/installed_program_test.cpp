// The program as a user has it: installed from this build into a prefix of
// its own (as scripts/kv run installs it into ~/.local). It must find its
// help page with everything the page links to, start from there, and keep the
// user's data when the build folder is removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/datastore.h"
#include "app/maincommands.h"
#include "app/modeeditor.h"
#include "app/support/storefixture.h"
#include "app/support/userfolders.h"
#include "dbengine/bttable.h"
#include "foundation/filefunc.h"
#include "support/ownprocess.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One word for sh, whatever it holds.
std::string Sh(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A menu entry read as a desktop reads it: the [Desktop Entry] group's
// unlocalised keys, their string escapes undone. Escapes the rules do not
// define are errors, so an entry a strict reader refuses fails here too.
struct DesktopEntry {
  std::map<std::string, std::string> keys;
  std::string error;
};

DesktopEntry ParseDesktopEntry(const std::string& text) {
  DesktopEntry e;
  std::string group;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      group = line.substr(1, line.find(']') - 1);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      e.error = "no '=' in: " + line;
      return e;
    }
    if (group != "Desktop Entry") continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::size_t v = eq + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    std::string value;
    for (; v < line.size(); ++v) {
      if (line[v] != '\\') {
        value += line[v];
        continue;
      }
      if (++v == line.size()) {
        e.error = key + ": backslash at the end";
        return e;
      }
      switch (line[v]) {
        case 's': value += ' '; break;
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '\\': value += '\\'; break;
        default:
          e.error = key + ": undefined escape \\" + std::string(1, line[v]);
          return e;
      }
    }
    e.keys[key] = value;
  }
  return e;
}

// An Exec= command line split into its arguments by the desktop entry rules:
// a reserved character only inside double quotes, where '"', '`', '$' and '\'
// take a backslash; "%%" is a literal '%' and the entry uses no field code.
bool SplitExec(const std::string& exec, std::vector<std::string>& argv, std::string& error) {
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  argv.clear();
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    const bool quoted = exec[i] == '"';
    if (quoted) {
      for (++i;; ++i) {
        if (i == exec.size()) return error = "unterminated quote", false;
        if (exec[i] == '"') break;
        if (exec[i] == '\\') {
          if (++i == exec.size() || std::string("\"`$\\").find(exec[i]) == std::string::npos)
            return error = "a backslash in quotes escapes only \" ` $ \\", false;
        } else if (exec[i] == '`' || exec[i] == '$') {
          return error = "an unescaped ` or $ in quotes", false;
        }
        arg += exec[i];
      }
      ++i;
      if (i < exec.size() && exec[i] != ' ') return error = "text after a closing quote", false;
    } else {
      for (; i < exec.size() && exec[i] != ' '; ++i) {
        if (reserved.find(exec[i]) != std::string::npos)
          return error = "reserved character outside quotes: " + std::string(1, exec[i]), false;
        arg += exec[i];
      }
    }
    std::string plain;
    for (std::size_t k = 0; k < arg.size(); ++k) {
      if (arg[k] != '%') {
        plain += arg[k];
      } else if (k + 1 < arg.size() && arg[k + 1] == '%') {
        plain += '%';
        ++k;
      } else {
        return error = "a field code in: " + arg, false;
      }
    }
    argv.push_back(plain);
  }
  return true;
}

// The entry names the program by exactly this path, in Exec= as its only
// argument and in TryExec=.
void ExpectEntryNames(const std::string& entry, const std::string& program) {
  const DesktopEntry e = ParseDesktopEntry(entry);
  ASSERT_EQ(e.error, "") << entry;
  ASSERT_TRUE(e.keys.count("Exec")) << entry;
  std::vector<std::string> argv;
  std::string error;
  ASSERT_TRUE(SplitExec(e.keys.at("Exec"), argv, error)) << error << "\n" << entry;
  EXPECT_EQ(argv, std::vector<std::string>{program}) << entry;
  ASSERT_TRUE(e.keys.count("TryExec")) << entry;
  EXPECT_EQ(e.keys.at("TryExec"), program) << entry;
}

// Blanks, a Czech letter and every quote a shell or a desktop gives meaning
// to: a home folder "Jan Novák" or a prefix a user typed must still give a
// menu entry and a program that finds its files.
const char kHostilePrefix[] = "Jan Novák \"q\" it's $HOME `b` ~;&";

class InstalledProgram : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    prefix = dir.path() / kHostilePrefix;
    const std::string command = Sh(KV_CMAKE) + " --install " + Sh(KV_BUILD_DIR) + " --component kalvento --prefix " +
                                Sh(prefix.string()) + " > " + Sh((dir.path() / "install.log").string()) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << Read(dir.path() / "install.log");
    program = prefix / "bin" / "kalvento";
  }

  fs::path prefix, program;
};

TEST_F(InstalledProgram, FindsItsHelpPageWithEverythingItLinks) {
  const fs::path page = ToOsPath(HelpPagePath(Utf8ToCp1250(program.string())));
  ASSERT_TRUE(fs::exists(page)) << page;
  const std::string html = Read(page);
  EXPECT_NE(html.find("lang=\"cs\""), std::string::npos);
  // Every picture and document the page names lies beside it.
  std::set<std::string> links;
  const std::regex link(R"re((?:src|href)="([^"#:]+)")re");
  for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it) links.insert((*it)[1]);
  EXPECT_TRUE(links.count("README.md"));
  EXPECT_TRUE(links.count("main-window.png"));
  for (const std::string& l : links) EXPECT_TRUE(fs::is_regular_file(page.parent_path() / l)) << l;
  EXPECT_NE(Read(page.parent_path() / "README.md").find("# Kalvento"), std::string::npos);
}

// The README installed beside the help page links the documents and the
// picture under docs/ as the source tree has them; each of those documents'
// own links must lead somewhere too.
TEST_F(InstalledProgram, TheReadmesLinksLeadToInstalledFiles) {
  const fs::path readme = fs::path(ToOsPath(HelpPagePath(Utf8ToCp1250(program.string())))).parent_path() / "README.md";
  const std::regex link(R"re(\]\(([^)#:]+)(?:#[^)]*)?\))re");
  std::set<std::string> fromReadme;
  std::vector<fs::path> documents{readme};
  for (std::size_t d = 0; d < documents.size(); ++d) {
    const std::string text = Read(documents[d]);
    ASSERT_FALSE(text.empty()) << documents[d];
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const fs::path target = documents[d].parent_path() / (*it)[1].str();
      EXPECT_TRUE(fs::is_regular_file(target)) << documents[d] << " links " << (*it)[1];
      if (d == 0) fromReadme.insert((*it)[1]);
      if (d == 0 && target.extension() == ".md" && fs::is_regular_file(target)) documents.push_back(target);
    }
  }
  EXPECT_TRUE(fromReadme.count("docs/main-window.png"));
  EXPECT_TRUE(fromReadme.count("docs/internals.md"));
  EXPECT_TRUE(fromReadme.count("docs/benchmarks.md"));
}

TEST_F(InstalledProgram, AppearsInTheDesktopsMenuWithItsIcon) {
  const std::string entry = Read(prefix / "share" / "applications" / "kalvento.desktop");
  ExpectEntryNames(entry, program.string());
  const DesktopEntry e = ParseDesktopEntry(entry);
  EXPECT_EQ(e.keys.count("Icon") ? e.keys.at("Icon") : "", "kalvento");
  EXPECT_EQ(e.keys.count("Name") ? e.keys.at("Name") : "", "Kalvento");
  EXPECT_TRUE(fs::exists(prefix / "share" / "icons" / "hicolor" / "256x256" / "apps" / "kalvento.png"));
}

// The desktop's own launcher (GLib's, through gio) loads the entry and starts
// the program from it; without a display the program ends with its notice,
// which it writes only once it runs.
TEST_F(InstalledProgram, StartsFromItsMenuEntry) {
  if (std::system("command -v gio > /dev/null 2>&1") != 0) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  const fs::path out = dir.path() / "gio.log";
  const fs::path home = dir.path() / "gio home";
  fs::create_directories(home);
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME=" + Sh(home.string()) +
                              " XDG_CONFIG_HOME=" + Sh((home / "cfg").string()) + " XDG_DATA_HOME=" +
                              Sh((home / "share").string()) + " gio launch " +
                              Sh((prefix / "share" / "applications" / "kalvento.desktop").string()) + " > " +
                              Sh(out.string()) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << Read(out);
  // The started program writes after gio has returned: wait for its notice.
  for (int i = 0; i < 6000 && Read(out).find("graphical display") == std::string::npos; ++i) usleep(10000);
  EXPECT_NE(Read(out).find("graphical display"), std::string::npos) << Read(out);
}

// Characters no install above can carry (cmake refuses a backslash in a
// prefix) still get their escapes: the entry is made for such paths directly.
TEST(DesktopEntryFile, QuotesEveryCharacterOfTheProgramsPath) {
  const std::string paths[] = {
      "/opt/back\\slash and 100% \"done\"/bin/kalvento",
      "/opt/tab\there\nnew line/$PATH `x`/bin/kalvento",
      "/opt/plain/bin/kalvento",
  };
  testsupport::TempDir dir;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const fs::path out = dir.path() / "kalvento.desktop", log = dir.path() / "entry.log";
    fs::remove(out);
    const std::string command = Sh(KV_CMAKE) + " " + Sh("-DKV_INSTALLED_PROGRAM=" + path) + " " +
                                Sh("-DKV_DESKTOP_IN=" KV_SOURCE_DIR "/app/ui/desktop/kalvento.desktop.in") + " " +
                                Sh("-DKV_DESKTOP_OUT=" + out.string()) + " -P " +
                                Sh(KV_SOURCE_DIR "/app/ui/desktop/entry.cmake") + " > " + Sh(log.string()) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << Read(log);
    const std::string entry = Read(out);
    EXPECT_EQ(entry.find('\t'), std::string::npos) << entry;
    ExpectEntryNames(entry, path);
  }
}

// Its libraries (the office's among them, outside the linker's folders) must
// load from the installed place: without a display it then ends with its notice.
TEST_F(InstalledProgram, StartsFromItsPrefix) {
  const fs::path out = dir.path() / "start.log";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Sh(program.string()) + " > " +
                              Sh(out.string()) + " 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << Read(out);
  EXPECT_NE(Read(out).find("graphical display"), std::string::npos) << Read(out);
}

// A mode stored by the program in a build folder is still there for the
// installed program after that build folder is gone.
TEST_F(InstalledProgram, KeepsTheDataWhenTheBuildFolderIsRemoved) {
  const testsupport::UserFolders user(dir.path() / "home");
  const fs::path build = dir.path() / "checkout" / "build";
  fs::create_directories(build / "app" / "ui");
  testsupport::WriteBytes(build / "CMakeCache.txt", "# CMake\n");
  ui.ProgramFile = Utf8ToCp1250((build / "app" / "ui" / "kalvento").string());
  InitDataStore();
  OpenSettlementTable();
  ASSERT_EQ(InsertMode(*Store().SettlementTable, {testsupport::Day(1, 1, 2024), 2000, 1500, 3000}), 0);
  CloseSettlementTable();
  ResetDataStore();

  fs::remove_all(dir.path() / "checkout");
  ui.ProgramFile = Utf8ToCp1250(program.string());
  InitDataStore();
  OpenSettlementTable();
  LoadSettlementModes();
  CloseSettlementTable();
  ASSERT_EQ(ModeSalePrices.Count(), 1);
  EXPECT_EQ(ModeSalePrices.GetInt64(0), testsupport::Day(1, 1, 2024));
  EXPECT_EQ(ModeSalePrices.GetTag(0), 2000);
  EXPECT_TRUE(fs::exists(fs::path(user.data) / "kalvento" / "Kalvento" / "ravocfg.dat"));
  EXPECT_FALSE(fs::exists(prefix / "bin" / "Kalvento"));
  EXPECT_FALSE(fs::exists(prefix / "bin" / "kalvento.ini"));
}

// The backup command the README and the help page give, run as the owner
// would (a usual umask 022): the archive holds the settings and the data and
// is the owner's alone, as the data in it are.
TEST(BackupCommand, WritesAnArchiveOnlyTheOwnerReads) {
  const struct {
    const char* document;
    std::regex command;
  } cases[] = {
      {"README.md", std::regex(R"re(\n {4}(\(umask[^\n]*tar czf[^\n]*|tar czf[^\n]*)\n)re")},
      {"docs/napoveda.html", std::regex(R"re(<pre><code>([^<]*tar czf[^<]*)</code></pre>)re")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const std::string text = Read(fs::path(KV_SOURCE_DIR) / c.document);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, c.command)) << "no backup command found";
    testsupport::TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / ".config" / "kalvento");
    fs::create_directories(home / ".local" / "share" / "kalvento" / "Kalvento");
    testsupport::WriteBytes(home / ".config" / "kalvento" / "kalvento.ini", "[db]\n");
    testsupport::WriteBytes(home / ".local" / "share" / "kalvento" / "Kalvento" / "ravocfg.dat", "modes");
    const fs::path log = dir.path() / "backup.log";
    const std::string command = "cd / && env HOME=" + Sh(home.string()) + " sh -c " + Sh("umask 022; " + m[1].str()) +
                                " > " + Sh(log.string()) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << m[1].str() << "\n" << Read(log);
    std::vector<fs::path> archives;
    for (const auto& e : fs::directory_iterator(home))
      if (e.path().string().find(".tar.gz") != std::string::npos) archives.push_back(e.path());
    ASSERT_EQ(archives.size(), 1u) << m[1].str();
    EXPECT_EQ(static_cast<int>(fs::status(archives[0]).permissions() & fs::perms::all), 0600) << archives[0];
    const std::string listing = dir.path() / "list.log";
    ASSERT_EQ(std::system(("tar tzf " + Sh(archives[0].string()) + " > " + Sh(listing) + " 2>&1").c_str()), 0);
    EXPECT_NE(Read(listing).find(".config/kalvento/kalvento.ini"), std::string::npos) << Read(listing);
    EXPECT_NE(Read(listing).find(".local/share/kalvento/Kalvento/ravocfg.dat"), std::string::npos) << Read(listing);
  }
}

// Settings and data an earlier version kept in build/app/ui/ move to the
// user's folders (scripts/kv migrate, run and install). Nothing is lost and
// nothing the user's folders hold already is overwritten.
TEST(BuildFolderData, MovesToTheUsersFoldersWithoutOverwritingAnything) {
  struct Case {
    const char* name;
    bool userHasOwn;  // the program already ran from the user's folders
  } cases[] = {{"only the build folder", false}, {"both places", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const fs::path checkout = dir.path() / "checkout", old = checkout / "build" / "app" / "ui";
    const fs::path config = dir.path() / "cfg" / "kalvento", data = dir.path() / "share" / "kalvento";
    fs::create_directories(checkout / "scripts");
    fs::copy_file(KV_SOURCE_DIR "/scripts/kv", checkout / "scripts" / "kv");
    fs::create_directories(old / "Kalvento");
    testsupport::WriteBytes(old / "kalvento.ini", "[currency]\r\neuro=1\r\n");
    testsupport::WriteBytes(old / "Kalvento" / "ravocfg.dat", "old modes");
    if (c.userHasOwn) {
      fs::create_directories(data / "Kalvento");
      fs::create_directories(config);
      testsupport::WriteBytes(config / "kalvento.ini", "[currency]\r\neuro=0\r\n");
      testsupport::WriteBytes(data / "Kalvento" / "ravocfg.dat", "new modes");
    }
    const fs::path log = dir.path() / "migrate.log";
    const std::string command = "env HOME='" + (dir.path() / "home").string() + "' XDG_CONFIG_HOME='" +
                                (dir.path() / "cfg").string() + "' XDG_DATA_HOME='" + (dir.path() / "share").string() +
                                "' '" + (checkout / "scripts" / "kv").string() + "' migrate >> '" + log.string() +
                                "' 2>&1";
    // Twice: a second run finds nothing left to move and changes nothing.
    for (int run = 0; run < 2; ++run) ASSERT_EQ(std::system(command.c_str()), 0) << Read(log);

    EXPECT_FALSE(fs::exists(old / "kalvento.ini"));
    EXPECT_FALSE(fs::exists(old / "Kalvento"));
    // Every file in the user's folders, by its name there.
    std::map<std::string, std::string> found;
    for (const fs::path& top : {config, data})
      for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.is_regular_file()) found[fs::relative(e.path(), top).string()] = Read(e.path());
    // The build folder's copies kept under a dated name, by the name they had.
    std::map<std::string, std::string> kept;
    for (const auto& [name, bytes] : found)
      if (const auto at = name.find(".from-build-"); at != std::string::npos) kept[name.substr(0, at)] = bytes;
    if (c.userHasOwn) {
      EXPECT_EQ(found.size(), 4u) << Read(log);
      EXPECT_EQ(found["kalvento.ini"], "[currency]\r\neuro=0\r\n");
      EXPECT_EQ(found["Kalvento/ravocfg.dat"], "new modes");
      EXPECT_EQ(kept["kalvento.ini"], "[currency]\r\neuro=1\r\n");
      EXPECT_EQ(kept["Kalvento"], "old modes");
      EXPECT_NE(Read(log).find("warning"), std::string::npos);
    } else {
      EXPECT_EQ(found.size(), 2u) << Read(log);
      EXPECT_EQ(found["kalvento.ini"], "[currency]\r\neuro=1\r\n");
      EXPECT_EQ(found["Kalvento/ravocfg.dat"], "old modes");
    }
  }
}

// The move's edges: a copy that fails, XDG folders given relative, a data
// folder that is a relative link, and a program still at work on the data.
class BuildFolderMove : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(checkout / "scripts");
    fs::copy_file(KV_SOURCE_DIR "/scripts/kv", checkout / "scripts" / "kv");
    fs::create_directories(old / "Kalvento");
    testsupport::WriteBytes(old / "kalvento.ini", "[currency]\r\neuro=1\r\n");
    testsupport::WriteBytes(old / "Kalvento" / "ravocfg.dat", "old modes");
  }
  // Runs the move from the test folder with the given environment; its exit code.
  int Migrate(const std::string& env) { return Kv(env, "migrate"); }
  // Runs scripts/kv with the given environment and command; its exit code.
  int Kv(const std::string& env, const std::string& what) {
    const std::string command = "cd '" + dir.path().string() + "' && env HOME='" + home.string() + "' " + env +
                                " '" + (checkout / "scripts" / "kv").string() + "' " + what + " >> '" + log.string() +
                                "' 2>&1";
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string Absolute() const {
    return "XDG_CONFIG_HOME='" + (dir.path() / "cfg").string() + "' XDG_DATA_HOME='" + (dir.path() / "share").string() +
           "'";
  }
  // Names below root, as relative paths.
  static std::set<std::string> Names(const fs::path& root) {
    std::set<std::string> names;
    if (!fs::exists(root)) return names;
    for (const auto& e : fs::recursive_directory_iterator(root)) names.insert(fs::relative(e.path(), root).string());
    return names;
  }

  testsupport::TempDir dir;
  const fs::path checkout = dir.path() / "checkout", old = checkout / "build" / "app" / "ui";
  const fs::path home = dir.path() / "home", log = dir.path() / "migrate.log";
  const fs::path data = dir.path() / "share" / "kalvento";
};

TEST_F(BuildFolderMove, AFailedCopyLeavesNothingBehindAndSaysWhy) {
  // A cp that gets halfway and finds the disk full; an earlier killed run's copy.
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  testsupport::WriteBytes(bin / "cp",
                          "#!/bin/sh\n"
                          "for last; do :; done\n"
                          "mkdir -p \"$last\" 2>/dev/null; echo half > \"$last/half\" 2>/dev/null || echo half > \"$last\"\n"
                          "echo \"cp: error writing '$last': No space left on device\" >&2\n"
                          "exit 1\n");
  fs::permissions(bin / "cp", fs::perms::owner_all);
  fs::create_directories(data / "Kalvento.part999999999");
  const std::string path = "PATH='" + bin.string() + ":" + getenv("PATH") + "' ";
  EXPECT_NE(Migrate(path + Absolute()), 0);
  EXPECT_NE(Read(log).find("No space left on device"), std::string::npos) << Read(log);
  EXPECT_EQ(Names(data), std::set<std::string>{}) << Read(log);
  EXPECT_EQ(Names(dir.path() / "cfg" / "kalvento"), std::set<std::string>{}) << Read(log);
  EXPECT_EQ(Read(old / "kalvento.ini"), "[currency]\r\neuro=1\r\n");
  EXPECT_EQ(Read(old / "Kalvento" / "ravocfg.dat"), "old modes");
  // Run again once the cause is gone: everything moves, nothing else is left.
  ASSERT_EQ(Migrate(Absolute()), 0) << Read(log);
  EXPECT_EQ(Names(data), (std::set<std::string>{"Kalvento", "Kalvento/ravocfg.dat"})) << Read(log);
  EXPECT_FALSE(fs::exists(old / "Kalvento"));
}

TEST_F(BuildFolderMove, RelativeXdgFoldersAreIgnoredAsTheProgramIgnoresThem) {
  ASSERT_EQ(Migrate("XDG_CONFIG_HOME=cfg XDG_DATA_HOME=share"), 0) << Read(log);
  EXPECT_EQ(Read(home / ".config" / "kalvento" / "kalvento.ini"), "[currency]\r\neuro=1\r\n");
  EXPECT_EQ(Read(home / ".local" / "share" / "kalvento" / "Kalvento" / "ravocfg.dat"), "old modes");
  EXPECT_FALSE(fs::exists(dir.path() / "share"));
  EXPECT_FALSE(fs::exists(dir.path() / "cfg"));
}

TEST_F(BuildFolderMove, ADataFolderThatIsARelativeLinkMovesAsWhatItPointsTo) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::rename(old / "Kalvento", elsewhere);
  fs::create_directory_symlink("../../../../elsewhere", old / "Kalvento");
  ASSERT_EQ(Migrate(Absolute()), 0) << Read(log);
  EXPECT_FALSE(fs::is_symlink(data / "Kalvento"));
  EXPECT_EQ(Read(data / "Kalvento" / "ravocfg.dat"), "old modes");
  EXPECT_FALSE(fs::exists(fs::symlink_status(old / "Kalvento")));
  EXPECT_EQ(Read(elsewhere / "ravocfg.dat"), "old modes");  // the link's target is the user's, and stays
}

TEST_F(BuildFolderMove, NothingMovesWhileAProgramWorksWithTheData) {
  const fs::path sleeper = old / "kalvento";
  fs::copy_file("/bin/sleep", sleeper);
  const struct {
    const char* name;
    std::string command;
  } cases[] = {
      {"the build folder's program runs", "exec '" + sleeper.string() + "' 30"},
      {"a process holds a table open", "exec 3<'" + (old / "Kalvento" / "ravocfg.dat").string() + "'; exec sleep 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", c.command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The child is at work once its executable or open file shows in /proc.
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (!ec && exe.filename() != "sh" && exe.filename() != "dash" && exe.filename() != "bash") break;
      usleep(10000);
    }
    const int rc = Migrate(Absolute());
    EXPECT_EQ(testsupport::SignalChild(pid, SIGKILL), "");
    waitpid(pid, nullptr, 0);
    EXPECT_NE(rc, 0) << Read(log);
    EXPECT_NE(Read(log).find("still works"), std::string::npos) << Read(log);
    EXPECT_EQ(Read(old / "Kalvento" / "ravocfg.dat"), "old modes");
    EXPECT_EQ(Names(data), std::set<std::string>{});
  }
}

// Uninstalling tells where the settings and data stay: the folders the
// program uses, which a relative XDG variable does not move.
TEST_F(BuildFolderMove, UninstallNamesTheFoldersTheProgramUses) {
  const std::string prefix = "KV_PREFIX='" + (dir.path() / "prefix").string() + "' ";
  const struct {
    std::string env;
    fs::path config, data;
  } cases[] = {
      {Absolute(), dir.path() / "cfg" / "kalvento", dir.path() / "share" / "kalvento"},
      {"XDG_CONFIG_HOME=cfg XDG_DATA_HOME=share", home / ".config" / "kalvento", home / ".local" / "share" / "kalvento"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    fs::remove(log);
    ASSERT_EQ(Kv(prefix + c.env, "uninstall"), 0) << Read(log);
    const std::string told = Read(log);
    EXPECT_NE(told.find("(" + c.config.string() + ")"), std::string::npos) << told;
    EXPECT_NE(told.find("(" + c.data.string() + ")"), std::string::npos) << told;
    const fs::path cache = c.config.parent_path() / ".kalvento";
    EXPECT_NE(told.find("(" + cache.string() + ")"), std::string::npos) << told;
  }
}

// scripts/kv install and uninstall into a prefix: the build and the package
// check stand in (a cmake that only installs this build, a dpkg-query that
// finds every package), the menu cache is written as update-desktop-database
// writes it. The uninstall removes every folder the installs made once it is
// empty, keeps each one that was there before or holds another file, and
// names what stays.
TEST_F(BuildFolderMove, UninstallLeavesNoFolderTheInstallMade) {
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  testsupport::WriteBytes(bin / "cmake", "#!/bin/sh\n"
                                         "[ \"$1\" = --install ] || exit 0\n"
                                         "shift 2\n"
                                         "exec " + Sh(KV_CMAKE) + " --install " + Sh(KV_BUILD_DIR) + " \"$@\"\n");
  testsupport::WriteBytes(bin / "dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n");
  testsupport::WriteBytes(bin / "update-desktop-database",
                          "#!/bin/sh\nfor last; do :; done\nprintf '[MIME Cache]\\n' > \"$last/mimeinfo.cache\"\n");
  for (const char* tool : {"cmake", "dpkg-query", "update-desktop-database"})
    fs::permissions(bin / tool, fs::perms::owner_all);
  fs::copy_file(KV_SOURCE_DIR "/scripts/packages-run.txt", checkout / "scripts" / "packages-run.txt");
  fs::remove_all(old);  // nothing to move

  const fs::path top = dir.path() / "top";
  const fs::path hostile = top / "apps" / kHostilePrefix;
  const struct {
    const char* name;
    fs::path prefix;
    std::vector<std::string> before;  // in the prefix before the install ("/" ends a folder)
    std::vector<std::string> added;   // put in by the owner after the install
    bool record = true;               // false: installed by a version that kept no record
    std::set<std::string> after;      // below top after the uninstall
    std::vector<std::string> told;    // folders the uninstall names as staying
    fs::path home = {};               // HOME, when not the fixture's
  } cases[] = {
      {"a new prefix below new folders, installed twice", hostile, {}, {}, true, {}, {}},
      {"a prefix with an empty bin and another program's menu entry",
       top / "p",
       {"bin/", "share/applications/other.desktop"},
       {},
       true,
       {"p", "p/bin", "p/share", "p/share/applications", "p/share/applications/other.desktop",
        "p/share/applications/mimeinfo.cache"},
       {}},
      {"the owner's file in a folder the install made",
       top / "p",
       {},
       {"share/icons/hicolor/notes.txt"},
       true,
       {"p", "p/share", "p/share/icons", "p/share/icons/hicolor", "p/share/icons/hicolor/notes.txt"},
       {"p/share/icons/hicolor", "p/share/icons", "p/share", "p"}},
      {"an earlier install without a record, updated",
       top / "p",
       {"bin/"},
       {},
       false,
       {"p", "p/bin", "p/share", "p/share/applications", "p/share/doc", "p/share/icons", "p/share/icons/hicolor",
        "p/share/icons/hicolor/256x256", "p/share/icons/hicolor/256x256/apps", "p/share/icons/hicolor/scalable",
        "p/share/icons/hicolor/scalable/apps"},
       {"p"}},
      // The home folder, those above it and the standard folders in it stay
      // even when the install made them and they are empty.
      {"the default prefix in a home folder the install made",
       top / "home" / ".local",
       {},
       {},
       true,
       {"home", "home/.local", "home/.local/bin", "home/.local/share"},
       {},
       top / "home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(top);
    fs::remove(log);
    for (const std::string& f : c.before) {
      fs::create_directories((c.prefix / f).parent_path());
      if (f.back() != '/') testsupport::WriteBytes(c.prefix / f, "theirs");
    }
    const std::string env = "PATH=" + Sh(bin.string() + ":" + getenv("PATH")) + " KV_PREFIX=" + Sh(c.prefix.string()) +
                            (c.home.empty() ? "" : " HOME=" + Sh(c.home.string())) + " " + Absolute();
    for (int run = 0; run < (c.prefix == hostile ? 2 : 1); ++run) ASSERT_EQ(Kv(env, "install"), 0) << Read(log);
    ASSERT_TRUE(fs::exists(c.prefix / "bin" / "kalvento")) << Read(log);
    ASSERT_TRUE(fs::exists(c.prefix / "share" / "applications" / "mimeinfo.cache")) << Read(log);
    if (!c.record) {
      // What an install made before the record existed cannot be told from
      // what was there, not even after an update over it: the files go, the
      // folders stay and are named.
      std::vector<fs::path> records;
      for (const auto& e : fs::recursive_directory_iterator(c.prefix))
        if (e.path().filename().string().find("made") != std::string::npos) records.push_back(e.path());
      ASSERT_EQ(records.size(), 1u) << "the install wrote no record";
      fs::remove(records[0]);
      ASSERT_EQ(Kv(env, "install"), 0) << Read(log);
      EXPECT_FALSE(fs::exists(records[0])) << "an update over it recorded the folders as its own";
    }
    for (const std::string& f : c.added) testsupport::WriteBytes(c.prefix / f, "mine");
    fs::remove(log);
    ASSERT_EQ(Kv(env, "uninstall"), 0) << Read(log);
    const std::string told = Read(log);
    EXPECT_EQ(Names(top), c.after) << told;
    if (c.after.empty()) {
      EXPECT_FALSE(fs::exists(top)) << told;
    }
    for (const std::string& f : c.told) EXPECT_NE(told.find("  " + (top / f).string() + "\n"), std::string::npos) << f << "\n" << told;
    // Data and settings are never the uninstall's.
    EXPECT_NE(told.find("are kept"), std::string::npos) << told;
  }
}

// A copy that fails part-way through the move: the user reads what moved and
// what stays where, exactly, which step failed, and the signal that ended a
// copy by name. The data move first, so that settings never sit in the
// user's folders without the data they belong to.
TEST_F(BuildFolderMove, AFailedCopySaysExactlyWhatMovedAndWhatEndedIt) {
  const fs::path bin = dir.path() / "bin";
  const fs::path config = dir.path() / "cfg" / "kalvento";
  fs::create_directories(bin);
  const struct {
    const char* name;
    const char* tool;  // the step that fails: cp copies, mv puts the copy in place
    bool onSettings;   // fails on the settings (the data moved before), else on the data
    const char* act;   // what the fake tool does then
    const char* said;
  } cases[] = {
      {"the settings' copy killed", "cp", true, "mkdir -p \"$last\"; kill -TERM $$", "cp was ended by signal TERM"},
      {"the data's copy killed", "cp", false, "mkdir -p \"$last\"; kill -KILL $$", "cp was ended by signal KILL"},
      {"the settings' copy failing without a word", "cp", true, "exit 3",
       "cp ended with exit status 3 and gave no reason"},
      {"the data's copy refused its place", "mv", false, "echo 'mv: cannot move: Permission denied' >&2; exit 1",
       "mv: cannot move: Permission denied"},
      {"the settings' copy killed as it is put in place", "mv", true, "kill -INT $$", "mv was ended by signal INT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "cfg");
    fs::remove_all(dir.path() / "share");
    fs::remove_all(old);
    fs::remove_all(bin);
    fs::create_directories(bin);
    fs::create_directories(old / "Kalvento");
    testsupport::WriteBytes(old / "kalvento.ini", "[currency]\r\neuro=1\r\n");
    testsupport::WriteBytes(old / "Kalvento" / "ravocfg.dat", "old modes");
    fs::remove(log);
    const fs::path from = c.onSettings ? old / "kalvento.ini" : old / "Kalvento";
    const fs::path to = c.onSettings ? config / "kalvento.ini" : data / "Kalvento";
    // cp is known by what it copies, mv by where it puts it.
    const std::string tool = c.tool;
    const std::string subject = tool == "cp" ? "$from" : "$last";
    testsupport::WriteBytes(bin / tool, "#!/bin/sh\n"
                                        "for last; do from=\"$prev\"; prev=\"$last\"; done\n"
                                        "case \"" + subject + "\" in \"" + (tool == "cp" ? from : to).string() +
                                            "\") " + c.act + " ;; esac\n"
                                            "exec /bin/" + tool + " \"$@\"\n");
    fs::permissions(bin / tool, fs::perms::owner_all);
    const std::string path = "PATH='" + bin.string() + ":" + getenv("PATH") + "' ";
    EXPECT_NE(Migrate(path + Absolute()), 0);
    const std::string told = Read(log);
    const std::string step =
        tool == "cp" ? "copying " + from.string() : "putting the copy of " + from.string() + " in place as " + to.string();
    EXPECT_NE(told.find("error: " + step + " failed: " + c.said + "\n"), std::string::npos) << told;
    EXPECT_EQ(told.find("unknown reason"), std::string::npos) << told;
    if (c.onSettings) {
      EXPECT_NE(told.find("error: the settings stay in " + from.string() +
                          " and were not moved; moved already: the data to " + (data / "Kalvento").string() + ".\n"),
                std::string::npos)
          << told;
      EXPECT_EQ(told.find("nothing was moved"), std::string::npos) << told;
      EXPECT_EQ(Names(data), (std::set<std::string>{"Kalvento", "Kalvento/ravocfg.dat"})) << told;
      EXPECT_FALSE(fs::exists(old / "Kalvento"));
    } else {
      EXPECT_NE(told.find("error: the data stay in " + from.string() + "; nothing was moved.\n"), std::string::npos)
          << told;
      EXPECT_EQ(Names(data), std::set<std::string>{}) << told;
      EXPECT_EQ(Read(old / "Kalvento" / "ravocfg.dat"), "old modes");
    }
    // The settings stay whole where they were, with no part copy anywhere.
    EXPECT_EQ(Read(old / "kalvento.ini"), "[currency]\r\neuro=1\r\n");
    EXPECT_EQ(Names(config), std::set<std::string>{}) << told;
    // Once the cause is gone, the rest moves.
    ASSERT_EQ(Migrate(Absolute()), 0) << Read(log);
    EXPECT_EQ(Read(config / "kalvento.ini"), "[currency]\r\neuro=1\r\n");
    EXPECT_EQ(Read(data / "Kalvento" / "ravocfg.dat"), "old modes");
    EXPECT_FALSE(fs::exists(old / "kalvento.ini"));
  }
}

// Ctrl-C (INT to the process group), TERM or HUP to the group while a copy
// is being made: the copy is removed, and the user reads what moved and what
// stays where. A later run moves the rest.
TEST_F(BuildFolderMove, AnInterruptedMoveRemovesItsCopyAndSaysWhatMoved) {
  const fs::path bin = dir.path() / "bin", copying = dir.path() / "copying";
  const fs::path config = dir.path() / "cfg" / "kalvento";
  const struct {
    const char* name;
    int sig;
    const char* sigName;
    bool onSettings;  // interrupted while the settings are copied (the data moved before), else the data
  } cases[] = {
      {"Ctrl-C while the data are copied", SIGINT, "INT", false},
      {"TERM while the settings are copied", SIGTERM, "TERM", true},
      {"HUP while the data are copied", SIGHUP, "HUP", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {dir.path() / "cfg", dir.path() / "share", old, bin, copying, log}) fs::remove_all(p);
    fs::create_directories(old / "Kalvento");
    testsupport::WriteBytes(old / "kalvento.ini", "[currency]\r\neuro=1\r\n");
    testsupport::WriteBytes(old / "Kalvento" / "ravocfg.dat", "old modes");
    const fs::path from = c.onSettings ? old / "kalvento.ini" : old / "Kalvento";
    const fs::path to = c.onSettings ? config / "kalvento.ini" : data / "Kalvento";
    // A copy that has written half and goes on until it is ended.
    const std::string half = c.onSettings ? "echo half > \"$last\"" : "mkdir -p \"$last\"; echo half > \"$last/half\"";
    fs::create_directories(bin);
    testsupport::WriteBytes(bin / "cp", "#!/bin/sh\n"
                                        "for last; do :; done\n"
                                        "case \"$last\" in " + Sh(to.string()) + ".part*) " + half + "; : > " +
                                            Sh(copying.string()) + "; exec sleep 60 ;; esac\n"
                                            "exec /bin/cp \"$@\"\n");
    fs::permissions(bin / "cp", fs::perms::owner_all);
    const std::string command = "exec env HOME=" + Sh(home.string()) + " PATH=" + Sh(bin.string() + ":" + getenv("PATH")) +
                                " " + Absolute() + " " + Sh((checkout / "scripts" / "kv").string()) + " migrate >> " +
                                Sh(log.string()) + " 2>&1";
    // In a process group of its own, as a terminal runs a command.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setpgid(0, 0);
      for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 1);
    setpgid(pid, pid);
    for (int i = 0; i < 3000 && !fs::exists(copying); ++i) usleep(10000);
    const bool started = fs::exists(copying);
    killpg(pid, started ? c.sig : SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(started) << Read(log);
    const std::string told = Read(log);
    ASSERT_TRUE(WIFEXITED(status)) << told;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig) << told;
    EXPECT_NE(told.find(std::string("error: the move was interrupted (signal ") + c.sigName + ").\n"), std::string::npos)
        << told;
    EXPECT_NE(told.find("error: its unfinished copy " + to.string() + ".part"), std::string::npos) << told;
    EXPECT_NE(told.find("error: the settings stay in " + (old / "kalvento.ini").string() + " and were not moved.\n"),
              std::string::npos)
        << told;
    if (c.onSettings) {
      EXPECT_NE(told.find("error: moved already: the data to " + (data / "Kalvento").string() + ".\n"), std::string::npos)
          << told;
      EXPECT_EQ(Names(data), (std::set<std::string>{"Kalvento", "Kalvento/ravocfg.dat"})) << told;
    } else {
      EXPECT_NE(told.find("error: the data stay in " + from.string() + " and were not moved.\n"), std::string::npos) << told;
      EXPECT_NE(told.find("error: nothing was moved.\n"), std::string::npos) << told;
      EXPECT_EQ(Names(data), std::set<std::string>{}) << told;
      EXPECT_EQ(Read(old / "Kalvento" / "ravocfg.dat"), "old modes");
    }
    EXPECT_EQ(Names(config), std::set<std::string>{}) << told;
    EXPECT_EQ(Read(old / "kalvento.ini"), "[currency]\r\neuro=1\r\n");
    // Once nothing stops it, the rest moves.
    fs::remove(bin / "cp");
    ASSERT_EQ(Migrate(Absolute()), 0) << Read(log);
    EXPECT_EQ(Read(config / "kalvento.ini"), "[currency]\r\neuro=1\r\n");
    EXPECT_EQ(Read(data / "Kalvento" / "ravocfg.dat"), "old modes");
  }
}

// A build folder's copy that cannot be removed once its copy is in place:
// the move is told as done, with a warning that names what is left.
TEST_F(BuildFolderMove, ABuildFolderCopyThatStaysIsNamed) {
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  testsupport::WriteBytes(bin / "rm", "#!/bin/sh\n"
                                      "for last; do :; done\n"
                                      "case \"$last\" in \"" + (old / "Kalvento").string() +
                                          "\") echo \"rm: cannot remove '$last': Device or resource busy\" >&2; exit 1 ;; "
                                          "esac\n"
                                          "exec /bin/rm \"$@\"\n");
  fs::permissions(bin / "rm", fs::perms::owner_all);
  const std::string path = "PATH='" + bin.string() + ":" + getenv("PATH") + "' ";
  ASSERT_EQ(Migrate(path + Absolute()), 0) << Read(log);
  const std::string told = Read(log);
  EXPECT_NE(told.find("warning: " + (old / "Kalvento").string() + " could not be removed; Kalvento uses " +
                      (data / "Kalvento").string() + ". Remove " + (old / "Kalvento").string() + " yourself.\n"),
            std::string::npos)
      << told;
  EXPECT_EQ(Read(data / "Kalvento" / "ravocfg.dat"), "old modes");
  EXPECT_EQ(Read(dir.path() / "cfg" / "kalvento" / "kalvento.ini"), "[currency]\r\neuro=1\r\n");
}

}  // namespace
}  // namespace kv
