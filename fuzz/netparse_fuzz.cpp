// Feeds arbitrary bytes to the parsers of the system's network texts (route
// table, resolver configuration, hardware address, lease files) and checks
// that what they return is well formed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/netif.h"

namespace {

void CheckAddress(const std::string& a) {
  if (!a.empty() && kv::netif::NormalizeIpv4(a) != a) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& r : kv::netif::ParseRouteTable(text)) {
    CheckAddress(r.destination);
    CheckAddress(r.gateway);
    CheckAddress(r.mask);
    if (r.iface.empty() || r.flags > 0xFFFF) std::abort();
  }
  for (const auto& s : kv::netif::ParseResolvConf(text)) CheckAddress(s);
  if (auto hw = kv::netif::ParseHardwareAddress(text)) {
    if (hw->empty() || hw->size() > 32) std::abort();
  }
  CheckAddress(kv::netif::ParseNetworkdLeaseServer(text));
  CheckAddress(kv::netif::ParseDhclientLeaseServer(text, "eth0"));
  return 0;
}
