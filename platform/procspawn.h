// procspawn: starting other programs without a shell.
//
// Invariants:
// - A program gets its arguments as a list (argv); no text is ever handed to
//   a shell, so blanks, quotes and other bytes arrive as they were given.
// - Start failures (a missing program, no execute right, a bad work folder)
//   are reported by the start call itself: posix_spawn reports a failed exec.
// - Every started child is either waited for by the caller (WaitProcess) or
//   handed to ReapInBackground, so no zombie is left behind.
// - Errors are Windows error numbers like the rest of platform/ (0 = success).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv::procspawn {

struct SpawnOptions {
  std::string work_dir;     // "" = the current folder
  std::string output_file;  // "" = inherit; else created/emptied, gets stdout and stderr
  bool search_path = false; // a program name without "/" is looked up in PATH
  bool new_session = false; // detached: its own session, stdin from /dev/null
};

// Starts program with args (argv[1..]); argv[0] is the program as given.
std::uint32_t Spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
                    pid_t& pid);

// Checks on (block = false) or waits for (block = true) a child. ended tells
// whether it has ended; then exit_code holds its exit status (128 + signal
// number when a signal ended it).
// A pid <= 0 (any child) is refused with 87.
std::uint32_t WaitProcess(pid_t pid, bool block, bool& ended, int& exit_code);

// Ends a child: asks it to end (SIGTERM), and after 2 s without an end kills
// it; then reaps it. Its exit status is not kept.
void EndProcess(pid_t pid);

// Waits for the child on a background thread so that it never stays a zombie.
void ReapInBackground(pid_t pid);

// Gives path the permission bits of model (read, write and execute for owner,
// group and others), so that a copied program stays runnable.
std::uint32_t CopyModeBits(const std::string& model, const std::string& path);

}  // namespace kv::procspawn
