// Test helper: records how it was started and ends.
//
// Writes to the file named by KV_ARGECHO_OUT its current folder and then each
// argument, every item ended by a NUL byte (written beside and renamed, so the
// file appears complete). Prints "argecho" to stdout and "argecho-err" to
// stderr. Exits with the number of arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("KV_ARGECHO_OUT");
  if (out != nullptr && *out != '\0') {
    std::string record;
    char cwd[4096];
    record += ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?";
    record += '\0';
    for (int i = 1; i < argc; ++i) {
      record += argv[i];
      record += '\0';
    }
    const std::string temp = std::string(out) + ".part";
    if (FILE* f = std::fopen(temp.c_str(), "wb")) {
      std::fwrite(record.data(), 1, record.size(), f);
      std::fclose(f);
      std::rename(temp.c_str(), out);
    }
  }
  std::fputs("argecho\n", stdout);
  std::fflush(stdout);
  std::fputs("argecho-err\n", stderr);
  return argc - 1;
}
