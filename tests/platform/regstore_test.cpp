/*
 * Tests the registry store. Each root keeps its tree of keys and values in one text file, in a
 * folder named by an environment variable. Key and value names are matched without regard to case
 * through the program's case map. Handles carry access rights, batches put off the file write
 * until commit, and a corrupt or replaced file is recovered. The fixture gives every test a fresh
 * temporary folder, points kDirVariable at it and drops the loaded roots, so each test starts from
 * disk. Many tests call ForgetLoadedRoots partway through to force a reload, so they check what
 * actually reached the file.
 */
#include "platform/regstore.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/simplestrfunc.h"

namespace kv::regstore {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so NUL bytes and line ends come back unchanged.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The temporary stream truncates the file and closes at the end of the statement, so the bytes are
// on disk before the next line runs.
void WriteFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Every root in a fresh folder of the test's own.
class RegStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX inside the string's own buffer, so after the call tmpl holds the
    // folder it created.
    std::string tmpl = (fs::temp_directory_path() / "kvreg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::setenv(kDirVariable, dir_.c_str(), 1);
    // Drops any tree a previous test left loaded, so that the new folder is the only source.
    ForgetLoadedRoots();
  }
  void TearDown() override {
    // Roots are dropped before the folder goes away, so the next test cannot see this one's tree;
    // the error_code form keeps a failed removal from throwing.
    ForgetLoadedRoots();
    ::unsetenv(kDirVariable);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path File() const { return RootFile(kCurrentUser); }
  // Uses EXPECT rather than ASSERT because ASSERT can only return from a void function; on failure
  // the caller gets whatever CreateKey left in the handle.
  Handle Create(std::string_view path) {
    Handle h = kInvalidHandle;
    EXPECT_EQ(CreateKey(kCurrentUser, path, kKeyAllAccess, h), kOk);
    return h;
  }
  std::vector<std::string> Subkeys(Handle h) {
    std::vector<std::string> out;
    std::string name;
    // Counts up from index 0 until EnumKey stops answering kOk, so the list comes out in the
    // store's own order.
    for (std::uint32_t i = 0; EnumKey(h, i, name) == kOk; ++i) out.push_back(name);
    return out;
  }
  std::vector<std::string> ValueNames(Handle h) {
    std::vector<std::string> out;
    std::string name;
    for (std::uint32_t i = 0; EnumValue(h, i, name) == kOk; ++i) out.push_back(name);
    return out;
  }
  fs::path dir_;
};

TEST_F(RegStore, ValuesKeepTypeBytesAndCaseAcrossReload) {
  // The root file is named after the root and lies directly in the test folder.
  EXPECT_EQ(File(), dir_ / "currentuser.kvreg");
  Handle h = Create("Software\\Tessaro\\App");
  // The length is given explicitly because of the embedded NUL; the quote, percent and control
  // bytes are ones the text format has to escape.
  const std::string raw("\x01\x00\xFF\"%\n", 6);
  ASSERT_EQ(SetValue(h, "Zeta", kRegBinary, raw), kOk);
  // The trailing NUL is part of the data and must survive the file.
  ASSERT_EQ(SetValue(h, "alpha", kRegSz, std::string("abc\0", 4)), kOk);
  // A name of two bytes above 0x7F, used below to check that folding reaches beyond ASCII.
  ASSERT_EQ(SetValue(h, "\x8A\xE8", kRegDwordBigEndian, std::string("\0\0\0\x07", 4)), kOk);
  // The empty name is a valid value name.
  ASSERT_EQ(SetValue(h, "", kRegQword, std::string(8, '\x11')), kOk);
  // Another name case overwrites the value and keeps its first spelling.
  ASSERT_EQ(SetValue(h, "ALPHA", kRegExpandSz, "x"), kOk);
  CloseKey(h);
  CloseKey(Create("software\\B"));
  // Both paths fold to the same key, so only one key B exists under Software.
  CloseKey(Create("SOFTWARE\\b"));  // the same key: the first spelling stays

  ForgetLoadedRoots();  // everything below comes from the file
  ASSERT_EQ(OpenKey(kCurrentUser, "SOFTWARE\\tessaro\\app", kKeyRead, h), kOk);
  // Values are listed in the order they were first set, not sorted, and ALPHA's overwrite kept
  // alpha's place and spelling.
  EXPECT_EQ(ValueNames(h), (std::vector<std::string>{"Zeta", "alpha", "\x8A\xE8", ""}));
  std::uint32_t type = 0;
  std::string data;
  // Lookup folds the name, so zeta finds Zeta.
  ASSERT_EQ(QueryValue(h, "zeta", &type, &data), kOk);
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(data, raw);
  ASSERT_EQ(QueryValue(h, "Alpha", &type, &data), kOk);
  EXPECT_EQ(type, kRegExpandSz);
  EXPECT_EQ(data, "x");
  // CP1250 case map: \x9A\xC8 is the lower/upper mix of the same two letters.
  ASSERT_EQ(QueryValue(h, "\x9A\xC8", &type, &data), kOk);
  EXPECT_EQ(type, kRegDwordBigEndian);
  // A missing value gives kNotFound even when both out-pointers are given.
  EXPECT_EQ(QueryValue(h, "missing", &type, &data), kNotFound);
  Handle sw = kInvalidHandle;
  ASSERT_EQ(OpenKey(kCurrentUser, "Software", kKeyRead, sw), kOk);
  // Unlike values, subkeys come back sorted, each with its first spelling.
  EXPECT_EQ(Subkeys(sw), (std::vector<std::string>{"B", "Tessaro"}));
}

TEST_F(RegStore, SubkeysListSortedWithoutRegardToCase) {
  Handle h = Create("K");
  for (const char* n : {"beta", "Alpha", "\xC8" "ara", "gamma", "Delta"}) CloseKey(Create(std::string("K\\") + n));
  // Sorting compares folded names, so beta falls between Alpha and Delta; the name starting with a
  // byte above 0x7F sorts after all the ASCII ones.
  EXPECT_EQ(Subkeys(h), (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma", "\xC8" "ara"}));
}

TEST_F(RegStore, FoldNameIsTheProgramsCaseMap) {
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    // Checks every byte value; streaming c names the byte that differs.
    EXPECT_EQ(static_cast<unsigned char>(FoldName(one)[0]), simplestrfunc::kUpperCaseMap[c]) << c;
  }
}

TEST_F(RegStore, KeysWithSubkeysAreNotDeletedAndDeletedKeysInvalidateHandles) {
  Handle a = Create("A\\B");
  Handle top = Create("A");
  // A key that still has a subkey is refused with kAccessDenied rather than deleted along with it.
  EXPECT_EQ(DeleteKey(kCurrentUser, "A"), kAccessDenied);
  EXPECT_EQ(DeleteKey(kCurrentUser, "A\\missing"), kNotFound);
  // An empty path would name the root itself, which is refused as a bad parameter.
  EXPECT_EQ(DeleteKey(kCurrentUser, ""), kBadParameter);
  // The path is resolved relative to the handle and matched without regard to case.
  ASSERT_EQ(DeleteKey(top, "b"), kOk);
  // The handle stays valid as a handle but reports that its key is gone.
  EXPECT_EQ(SetValue(a, "v", kRegSz, "x"), kKeyDeleted);
  EXPECT_EQ(QueryValue(a, "v", nullptr, nullptr), kKeyDeleted);
  EXPECT_EQ(DeleteKey(kCurrentUser, "A"), kOk);
  // A failed open also resets the out-handle to kInvalidHandle.
  EXPECT_EQ(OpenKey(kCurrentUser, "A", kKeyRead, a), kNotFound);
  EXPECT_EQ(a, kInvalidHandle);
  // A value the store never handed out is rejected rather than treated as a key.
  EXPECT_EQ(CloseKey(0x4242), kBadHandle);
}

TEST_F(RegStore, ReadHandlesRefuseChanges) {
  CloseKey(Create("K"));
  Handle r = kInvalidHandle;
  ASSERT_EQ(OpenKey(kCurrentUser, "K", kKeyRead, r), kOk);
  EXPECT_FALSE(CanWrite(r));
  EXPECT_EQ(SetValue(r, "v", kRegSz, "x"), kAccessDenied);
  EXPECT_EQ(DeleteValue(r, "v"), kAccessDenied);
}

TEST_F(RegStore, RootWithoutAWritableFolderFailsCleanly) {
  // The folder would lie below a plain file: no one can create it, root neither.
  WriteFile(dir_ / "plain", "x");
  ::setenv(kDirVariable, (dir_ / "plain" / "reg").c_str(), 1);
  // Needed so the changed variable takes effect; roots already loaded would keep the old folder.
  ForgetLoadedRoots();
  Handle h = kInvalidHandle;
  EXPECT_EQ(CreateKey(kLocalMachine, "Software", kKeyWrite, h), kAccessDenied);
  EXPECT_EQ(OpenKey(kLocalMachine, "", kKeyAllAccess, h), kAccessDenied);
  // A root constant can stand in as a handle for value calls.
  EXPECT_EQ(SetValue(kLocalMachine, "v", kRegSz, "x"), kAccessDenied);
  // Reading still works and finds nothing.
  ASSERT_EQ(OpenKey(kLocalMachine, "", kKeyRead, h), kOk);
  EXPECT_EQ(QueryValue(h, "v", nullptr, nullptr), kNotFound);
  // A batch with nothing to write commits successfully even though the folder cannot be created.
  Batch batch(kLocalMachine);
  EXPECT_TRUE(batch.Commit());
}

TEST_F(RegStore, DefaultFoldersFollowTheConfigHome) {
  ::unsetenv(kDirVariable);
  const char* old = ::getenv("XDG_CONFIG_HOME");
  // The value is copied, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
  ForgetLoadedRoots();
  EXPECT_EQ(RootFolder(kCurrentUser), (dir_ / "cfg" / "kalvento" / "registry").string());
  // The current-config root shares the current user's folder.
  EXPECT_EQ(RootFolder(kCurrentConfig), RootFolder(kCurrentUser));
  // Machine-wide roots use a fixed path under /etc whatever the config home is.
  EXPECT_EQ(RootFolder(kLocalMachine), "/etc/kalvento/registry");
  EXPECT_EQ(RootFile(kUsers), "/etc/kalvento/registry/users.kvreg");
  // An unknown root has no file and gives an empty path.
  EXPECT_EQ(RootFile(0x1234), "");
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(RegStore, BatchWritesTheFileOnceAtCommit) {
  Handle h = Create("K");
  struct stat before {}, during {}, after {};
  // The file's inode is recorded so the test can tell when the file is replaced.
  ASSERT_EQ(::stat(File().c_str(), &before), 0);
  {
    Batch batch(h);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(SetValue(h, std::string("v").append(std::to_string(i)), kRegDword, "abcd"), kOk);
    ASSERT_EQ(::stat(File().c_str(), &during), 0);
    // The inode is unchanged, so fifty SetValue calls inside the batch did not replace the file.
    EXPECT_EQ(during.st_ino, before.st_ino) << "written before the batch ended";
    // A batch opened inside another joins it, so its Commit writes nothing.
    Batch nested(h);  // shares the outer one
    EXPECT_TRUE(nested.Commit());
    ASSERT_EQ(::stat(File().c_str(), &during), 0);
    EXPECT_EQ(during.st_ino, before.st_ino);
    EXPECT_TRUE(batch.Commit());
  }
  ASSERT_EQ(::stat(File().c_str(), &after), 0);
  // Only the outer commit produced the file, which is now a new one under the same name.
  EXPECT_NE(after.st_ino, before.st_ino);
  ForgetLoadedRoots();
  ASSERT_EQ(OpenKey(kCurrentUser, "K", kKeyRead, h), kOk);
  EXPECT_EQ(ValueNames(h).size(), 50u);
}

TEST_F(RegStore, FormatAndParseRoundTrip) {
  Key root;
  // The subkey map is keyed by the folded name, while name keeps the spelling that is shown.
  Key& sw = root.subkeys["SOFTWARE"];
  sw.name = "Software";
  sw.values.push_back(Value{"a \"q\" %", kRegSz, std::string("\0\x7F\x80 z", 5)});
  Key& e = sw.subkeys["EMPTY"];
  e.name = "Empty";
  root.values.push_back(Value{"", 0xFFFFFFFFu, ""});
  const std::string text = FormatStoreText(root);
  // The header comes first, then each key as its full path from the root with its values after it.
  // Quote, percent, control and high bytes are written as upper-case %XX, and the type is written
  // in decimal. The end line counts the five lines between header and end.
  EXPECT_EQ(text,
            "KVREG 1\n"
            "key \"\"\n"
            "val \"\" 4294967295 \"\"\n"
            "key \"Software\"\n"
            "val \"a %22q%22 %25\" 1 \"%00%7F%80 z\"\n"
            "key \"Software\\Empty\"\n"
            "end 5\n");
  Key back;
  std::string why;
  ASSERT_TRUE(ParseStoreText(text, back, &why)) << why;
  // Formatting the parsed tree again reproduces the text byte for byte.
  EXPECT_EQ(FormatStoreText(back), text);
}

TEST_F(RegStore, DamagedTextsAreRefused) {
  const std::string good = "KVREG 1\nkey \"A\"\nval \"v\" 1 \"x\"\nend 2\n";
  Key k;
  ASSERT_TRUE(ParseStoreText(good, k, nullptr));
  // 256 bytes in a single path level is refused.
  const std::string longName(256, 'n');
  std::string deep = "KVREG 1\nkey \"";
  // Builds one key path of 513 levels joined by backslashes, which the parser must refuse.
  for (int i = 0; i < 513; ++i) deep += i ? "\\k" : "k";
  deep += "\"\nend 1\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"truncated before the end line", good.substr(0, good.find("end"))},
      {"truncated inside the last line", good.substr(0, good.size() - 1)},
      {"truncated inside a value", good.substr(0, good.find("\"x\"") + 2)},
      {"wrong count", "KVREG 1\nkey \"A\"\nend 2\n"},
      {"text after the end", good + "key \"B\"\n"},
      {"other version", "KVREG 2\nend 0\n"},
      {"value before any key", "KVREG 1\nval \"v\" 1 \"x\"\nend 1\n"},
      {"bad escape", "KVREG 1\nkey \"%G1\"\nend 1\n"},
      {"lower-case escape", "KVREG 1\nkey \"%0a\"\nend 1\n"},
      {"raw control byte", "KVREG 1\nkey \"a\tb\"\nend 1\n"},
      {"empty level", "KVREG 1\nkey \"a\\\\b\"\nend 1\n"},
      {"level too long", "KVREG 1\nkey \"" + longName + "\"\nend 1\n"},
      {"nested too deep", deep},
      {"keys differ in case only", "KVREG 1\nkey \"a\"\nkey \"A\"\nend 2\n"},
      {"values differ in case only", "KVREG 1\nkey \"\"\nval \"v\" 1 \"\"\nval \"V\" 1 \"\"\nend 3\n"},
      {"type too large", "KVREG 1\nkey \"\"\nval \"v\" 4294967296 \"\"\nend 2\n"},
      {"garbage", std::string("\x89PNG\r\n\x1a\n", 8)},
  };
  // k is reused for every case; only the refusal is checked, not what k holds afterwards.
  for (const auto& c : cases) EXPECT_FALSE(ParseStoreText(c.text, k, nullptr)) << c.name;
}

TEST_F(RegStore, CorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
  // Two kinds of damage: a file cut off inside a value, and binary bytes with a NUL, whose length
  // of 9 is given explicitly.
  for (const std::string& bad : {std::string("KVREG 1\nkey \"A\"\nval \"v\" 1 \"x"), std::string("\x00\x01garbage", 9)}) {
    ForgetLoadedRoots();
    // Empties the folder so that an aside copy from the previous round is not counted again.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    WriteFile(File(), bad);
    Handle h = kInvalidHandle;
    // Loading the bad file leaves the root empty, so the key is not found.
    EXPECT_EQ(OpenKey(kCurrentUser, "A", kKeyRead, h), kNotFound);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with("currentuser.kvreg.corrupt-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), bad);  // kept byte for byte
    // The store works on.
    h = Create("A");
    ASSERT_EQ(SetValue(h, "v", kRegSz, "y"), kOk);
    ForgetLoadedRoots();
    std::string data;
    ASSERT_EQ(OpenKey(kCurrentUser, "A", kKeyRead, h), kOk);
    ASSERT_EQ(QueryValue(h, "v", nullptr, &data), kOk);
    EXPECT_EQ(data, "y");
    // Writing the new file left the aside copy untouched.
    EXPECT_EQ(ReadFile(aside[0]), bad);
  }
}

TEST_F(RegStore, AChangeByAnotherWriterIsSeenAndKept) {
  Handle h = Create("K");
  ASSERT_EQ(SetValue(h, "mine", kRegSz, "1"), kOk);
  // Another process's view: its own copy of the tree, written through the file.
  const std::string other = "KVREG 1\nkey \"\"\nkey \"K\"\nval \"theirs\" 1 \"2\"\nend 3\n";
  WriteFile(dir_ / "tmp", other);
  // The other writer's file replaces this one in a single rename.
  fs::rename(dir_ / "tmp", File());
  std::string data;
  // The query sees the other writer's tree, so this process's own unsaved view is dropped and mine
  // is gone.
  EXPECT_EQ(QueryValue(h, "mine", nullptr, &data), kNotFound);
  ASSERT_EQ(QueryValue(h, "theirs", nullptr, &data), kOk);
  // The change is applied on top of the reread tree, so theirs survives the write.
  ASSERT_EQ(SetValue(h, "mine", kRegSz, "3"), kOk);
  ForgetLoadedRoots();
  ASSERT_EQ(OpenKey(kCurrentUser, "K", kKeyRead, h), kOk);
  EXPECT_EQ(ValueNames(h), (std::vector<std::string>{"theirs", "mine"}));
}

// A file too large to be read back would lock the whole root away (every
// read empty, every change refused); such a change is refused instead.
TEST_F(RegStore, AChangeTheFileCouldNotBeReadBackWithIsRefused) {
  Handle h = Create("K");
  ASSERT_EQ(SetValue(h, "small", kRegSz, "kept"), kOk);
  // 30 MiB of bytes escaped as %01 comes to about 90 MiB of text.
  const std::string huge(30u << 20, '\x01');  // three bytes each in the file
  // The write is refused as it happens, and the change is not kept in the tree.
  EXPECT_EQ(SetValue(h, "huge", kRegBinary, huge), kWriteFault);
  {
    Batch batch(h);
    // Inside a batch the change only touches memory; the refusal comes at Commit.
    ASSERT_EQ(SetValue(h, "huge", kRegBinary, huge), kOk);
    EXPECT_FALSE(batch.Commit());
  }
  ForgetLoadedRoots();
  ASSERT_EQ(OpenKey(kCurrentUser, "K", kKeyAllAccess, h), kOk);
  std::string data;
  ASSERT_EQ(QueryValue(h, "small", nullptr, &data), kOk);
  EXPECT_EQ(data, "kept");
  EXPECT_EQ(QueryValue(h, "huge", nullptr, nullptr), kNotFound);
  // The root still takes changes after the refused one.
  EXPECT_EQ(SetValue(h, "later", kRegSz, "x"), kOk);
}

// A recycled inode written within one clock tick looks like the file this
// process loaded (same inode, size and time); a change must still start from
// what the file holds, or it writes the other writer's change away.
TEST_F(RegStore, AChangeStartsFromTheFileEvenWhenItLooksUnchanged) {
  Handle h = Create("K");
  ASSERT_EQ(SetValue(h, "a", kRegSz, "1"), kOk);
  ASSERT_EQ(SetValue(h, "b", kRegSz, "1"), kOk);
  std::string text = ReadFile(File());
  const auto at = text.find("val \"b\"");
  ASSERT_NE(at, std::string::npos);
  // at + 5 is the b inside val "b", since val, the blank and the quote take five bytes.
  text[at + 5] = 'c';  // the other writer renamed b to c
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  {
    // Opened for in and out, so the file is overwritten in place: same inode, same size.
    std::fstream f(File(), std::ios::in | std::ios::out | std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Puts back the old times, so stat shows exactly what the store saw when it loaded the file.
  ASSERT_EQ(::utimensat(AT_FDCWD, File().c_str(), times, 0), 0);

  // This change has to reread the file, or it would write b back and lose c.
  ASSERT_EQ(SetValue(h, "a", kRegSz, "9"), kOk);
  ForgetLoadedRoots();
  ASSERT_EQ(OpenKey(kCurrentUser, "K", kKeyRead, h), kOk);
  EXPECT_EQ(ValueNames(h), (std::vector<std::string>{"a", "c"}));
}

// Two processes write different values of one key at the same time, one
// change per call and in batches; no write of either may get lost.
TEST_F(RegStore, TwoProcessesWritingOneKeyLoseNothing) {
  CloseKey(Create("Shared"));
  constexpr int kEach = 60;
  // Each failing step returns its own nonzero code, which the child passes on as its exit status.
  auto work = [&](const char* prefix) {
    // After the fork the child still holds the parent's loaded tree; dropping it makes the child
    // load its own view.
    ForgetLoadedRoots();  // a process of its own, with its own view
    Handle h = kInvalidHandle;
    if (OpenKey(kCurrentUser, "Shared", kKeyAllAccess, h) != kOk) return 1;
    for (int i = 0; i < kEach; ++i) {
      const std::string name = prefix + std::to_string(i);
      // Every third round writes two values in one batch; the other rounds write one value per
      // call.
      if (i % 3 == 0) {
        Batch batch(h);
        if (SetValue(h, name, kRegDword, "abcd") != kOk) return 2;
        if (SetValue(h, name + "b", kRegSz, "x") != kOk) return 3;
        if (!batch.Commit()) return 4;
      } else if (SetValue(h, name, kRegDword, "abcd") != kOk) {
        return 5;
      }
    }
    return 0;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit leaves the child without running exit handlers or the test framework's cleanup.
  if (child == 0) ::_exit(work("c"));
  const int mine = work("p");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(mine, 0);
  ForgetLoadedRoots();
  Handle h = kInvalidHandle;
  ASSERT_EQ(OpenKey(kCurrentUser, "Shared", kKeyRead, h), kOk);
  // Each process writes kEach values plus kEach / 3 extra b values: 60 + 20 = 80, and twice that
  // is 160.
  EXPECT_EQ(ValueNames(h).size(), 2u * (kEach + kEach / 3));
  for (const char* p : {"c", "p"})
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(QueryValue(h, p + std::to_string(i), nullptr, nullptr), kOk) << p << i;
}

}  // namespace
}  // namespace kv::regstore
