// privatefolders: the owner's settings and data are the owner's alone.
//
// The file layer makes every new folder 0700 and every new file 0600,
// whatever the umask. Earlier versions made them with the umask's modes
// (typically 0755 and 0644), so at start NarrowOwnFolders takes back what
// such a version left in the program's own folders.
//
// Invariants:
// - Only folders the program made for itself are narrowed: its default data
//   folder and the user folders above it, its settings folder. A data folder
//   the user named in the settings keeps its mode (the user chose it).
// - In those folders only the files the program itself names (the tables'
//   data, index and descriptor files, the command note and lock, the settings
//   file) are narrowed; anything else the user keeps there is not touched.
// - Narrowing only takes bits away (group and others); a private folder or
//   file is left as it is, so the pass changes something once.
// - A symbolic link is never followed or changed; a failure to narrow is not
//   an error of the start (the program works as before).
#pragma once

#include <string>
#include <vector>

namespace kv {

struct OwnFolder {
  std::string path;                 // OS path (UTF-8)
  std::vector<std::string> files;   // names of the program's own files in it; empty: the folder alone
  bool tableFiles = false;          // also the tables' files (ravo*.dat/.ix/.def and their work files)
  bool narrowFolder = true;         // false: the folder is not the program's (the settings file beside the program)
};

// Takes the group's and others' rights from each folder and from the named
// files in it. Returns the number of folders and files it changed.
int NarrowOwnFolders(const std::vector<OwnFolder>& folders);

// The start's pass: the settings file (iniPath, CP1250) and, when the data
// folder is the program's default one, the data folder (dataDir, CP1250) with
// the user folders the program made above them.
void NarrowStartFolders(const std::string& iniPath, const std::string& dataDir, bool defaultDataDir,
                        bool besideProgram);

// True for the name of a file the engine keeps for one of the six tables.
bool IsTableFileName(const std::string& name);

}  // namespace kv
