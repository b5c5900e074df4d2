#include "platform/xdgopen.h"

#include "platform/procspawn.h"

namespace kv::xdgopen {

std::uint32_t Open(const std::string& target) {
  if (target.empty()) return 87;
  // A name beginning with "-" would be read as an option.
  const std::string arg = target[0] == '-' ? "./" + target : target;
  procspawn::SpawnOptions options;
  options.search_path = true;
  options.new_session = true;
  pid_t pid = -1;
  const std::uint32_t err = procspawn::Spawn("xdg-open", {arg}, options, pid);
  if (err == 0) procspawn::ReapInBackground(pid);
  return err;
}

}  // namespace kv::xdgopen
