// netif: the machine's network interfaces as Linux reports them.
//
// Sources: getifaddrs for the interfaces and their IPv4 addresses,
// /sys/class/net/<name>/ for the hardware type, address and alias,
// /proc/net/route for the gateways, the resolver's configuration for the name
// servers, and the lease files of systemd-networkd and dhclient for DHCP.
//
// Invariants:
// - Every parser works on the text it is given and never reads past it; a
//   line that is damaged or laid out unexpectedly is skipped, never a crash.
// - Files are read up to kMaxSystemText bytes; what lies beyond is ignored.
// - Addresses come out as dotted IPv4 text; IPv6 is left out.
// - Nothing here throws; a source that cannot be read contributes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::netif {

inline constexpr std::size_t kMaxSystemText = 1 << 20;

// Hardware types of /sys/class/net/<name>/type (ARPHRD_*).
inline constexpr int kArpEther = 1;
inline constexpr int kArpLoopback = 772;
inline constexpr int kArpTokenRing = 800;

struct Ipv4 {
  std::string address;  // dotted
  std::string mask;     // dotted, "" when none was reported
};

struct Interface {
  std::string name;
  unsigned index = 0;
  int arp_type = -1;        // -1 when unknown
  bool wireless = false;    // has a wireless extension or an 802.11 phy
  bool loopback = false;
  std::string alias;        // /sys/class/net/<name>/ifalias, may be empty
  std::vector<std::uint8_t> hardware;  // empty when the interface has none
  std::vector<Ipv4> addresses;
};

// The interfaces in the order getifaddrs first names them; nullopt when
// getifaddrs fails.
std::optional<std::vector<Interface>> ListInterfaces();
// The interface a getifaddrs entry belongs to. An IPv4 address with a label
// ("eth0:1") comes under its label; an interface name never holds a colon.
std::string_view InterfaceOfEntryName(std::string_view entry_name);

// One row of /proc/net/route. Addresses are dotted; flags as printed (hex).
struct Route {
  std::string iface;
  std::string destination;
  std::string gateway;
  std::string mask;
  unsigned flags = 0;
};
inline constexpr unsigned kRouteUp = 0x1;
inline constexpr unsigned kRouteGateway = 0x2;

// Rows of /proc/net/route text: the header line is skipped, and so is every
// line without the eight leading columns in their hexadecimal form. Each
// address column is the address's four bytes as the kernel holds them.
std::vector<Route> ParseRouteTable(std::string_view text);
// "nameserver a.b.c.d" lines of a resolv.conf; comments and IPv6 servers are
// skipped.
std::vector<std::string> ParseResolvConf(std::string_view text);
// "aa:bb:cc:dd:ee:ff" (a sysfs address file, trailing line break allowed);
// nullopt for anything else, including more than 32 bytes.
std::optional<std::vector<std::uint8_t>> ParseHardwareAddress(std::string_view text);
// A systemd-networkd lease file: the value of SERVER_ADDRESS=, "" when none.
std::string ParseNetworkdLeaseServer(std::string_view text);
// A dhclient leases file: the dhcp-server-identifier of the last complete
// lease block for iface; "" when none.
std::string ParseDhclientLeaseServer(std::string_view text, std::string_view iface);
// Dotted text of a valid IPv4 address (leading blanks not allowed); nullopt otherwise.
std::optional<std::string> NormalizeIpv4(std::string_view text);

// Readers of the live system (each answers empty when its source is missing).
std::vector<Route> ReadRoutes();
std::vector<std::string> ReadNameservers();
struct DhcpInfo {
  bool enabled = false;
  std::string server;  // "" when the lease names none
};
DhcpInfo ReadDhcpInfo(const std::string& iface, unsigned index);

// Reads at most max_bytes of a file (procfs and sysfs files included);
// false when it cannot be opened.
bool ReadSmallFile(const std::string& path, std::string& out, std::size_t max_bytes = kMaxSystemText);

}  // namespace kv::netif
