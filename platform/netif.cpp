/*
 * Collects interface, route, name-server and DHCP facts from Linux. ListInterfaces merges the
 * getifaddrs entries by name, then adds each interface's index and the type, hardware address and
 * alias from its sysfs folder. The Read functions load files through ReadSmallFile and hand the
 * text to pure parsers, which split it with ForEachLine and Words and print addresses through
 * DottedFromRaw or NormalizeIpv4.
 */
#include "platform/netif.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::netif {

namespace {

// '\n' is not blank: Trim strips it only at the end, and ForEachLine splits on it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Calls fn for each line (without its line break).
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // A last line without a line break is still passed, and a trailing break produces no empty
    // final call.
    const std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
    fn(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Blank-separated words of a line, at most max_words of them.
std::vector<std::string_view> Words(std::string_view line, std::size_t max_words) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // Words past max_words are left unread, and trailing blanks add no empty word.
  while (i < line.size() && out.size() < max_words) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly eight hexadecimal digits (the kernel's %08X).
std::optional<std::uint32_t> ParseHex32(std::string_view s) {
  // Any other length fails, and that is how the route table's header row is rejected.
  if (s.size() != 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

// 1 to 4 hexadecimal digits.
std::optional<unsigned> ParseFlags(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<unsigned>(d);
  }
  return v;
}

// The kernel prints the address's in-memory 32-bit value, so the value put
// back into memory holds the address's bytes in network order.
std::string DottedFromRaw(std::uint32_t raw) {
  // On a little-endian host, "0101A8C0" parses to 0x0101A8C0; its bytes in memory are C0 A8 01 01,
  // which prints as 192.168.1.1.
  in_addr a{};
  a.s_addr = raw;
  char buf[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &a, buf, sizeof buf)) return {};
  return buf;
}

// Empty for a null pointer or a non-IPv4 address, so a missing netmask gives an empty mask.
std::string DottedFromSockaddr(const sockaddr* sa) {
  if (!sa || sa->sa_family != AF_INET) return {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  char buf[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return {};
  return buf;
}

bool PathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

std::optional<std::string> NormalizeIpv4(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  char buf[16] = {};
  std::memcpy(buf, text.data(), text.size());
  in_addr a{};
  if (inet_pton(AF_INET, buf, &a) != 1) return std::nullopt;
  return DottedFromRaw(a.s_addr);
}

bool ReadSmallFile(const std::string& path, std::string& out, std::size_t max_bytes) {
  out.clear();
  // O_NONBLOCK keeps the open from waiting on a fifo, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  // Reaching max_bytes is no error, so a longer file is cut silently; a read error answers false.
  while (out.size() < max_bytes) {
    const std::size_t want = std::min(sizeof buf, max_bytes - out.size());
    const ssize_t n = read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

std::vector<Route> ParseRouteTable(std::string_view text) {
  std::vector<Route> routes;
  ForEachLine(text, [&](std::string_view line) {
    // Columns 0 to 3 are the name, destination, gateway and flags, and column 7 is the mask;
    // columns after the eighth are not read.
    const auto w = Words(line, 8);
    if (w.size() < 8) return;
    const auto dest = ParseHex32(w[1]);
    const auto gw = ParseHex32(w[2]);
    const auto flags = ParseFlags(w[3]);
    const auto mask = ParseHex32(w[7]);
    if (!dest || !gw || !flags || !mask) return;  // the header and damaged rows
    // IF_NAMESIZE counts the terminating NUL, so a longer name cannot be a kernel interface name.
    if (w[0].size() >= IF_NAMESIZE) return;
    routes.push_back({std::string(w[0]), DottedFromRaw(*dest), DottedFromRaw(*gw), DottedFromRaw(*mask), *flags});
  });
  return routes;
}

std::vector<std::string> ParseResolvConf(std::string_view text) {
  std::vector<std::string> servers;
  ForEachLine(text, [&](std::string_view line) {
    const auto w = Words(line, 2);
    // Only the first two words count, so a trailing comment is ignored, and an IPv6 server fails
    // NormalizeIpv4.
    if (w.size() < 2 || w[0] != "nameserver") return;
    if (auto a = NormalizeIpv4(w[1])) servers.push_back(*a);
  });
  return servers;
}

std::optional<std::vector<std::uint8_t>> ParseHardwareAddress(std::string_view text) {
  const std::string_view s = Trim(text);
  // Each byte takes two digits plus a ':' except the last, so n bytes are 3n-1 long. "aa:bb" is 5
  // long, (5+1)%3 is 0, and it gives 2 bytes.
  if (s.empty() || s.size() > 32 * 3 - 1 || (s.size() + 1) % 3 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < s.size(); i += 3) {
    const int hi = HexDigit(s[i]);
    const int lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    if (i + 2 < s.size() && s[i + 2] != ':') return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return bytes;
}

std::string ParseNetworkdLeaseServer(std::string_view text) {
  std::string server;
  ForEachLine(text, [&](std::string_view line) {
    line = Trim(line);
    constexpr std::string_view kKey = "SERVER_ADDRESS=";
    if (!line.starts_with(kKey)) return;
    if (auto a = NormalizeIpv4(Trim(line.substr(kKey.size())))) server = *a;
  });
  return server;
}

std::string ParseDhclientLeaseServer(std::string_view text, std::string_view iface) {
  // lease { interface "eth0"; option dhcp-server-identifier 192.168.1.1; ... }
  std::string found;
  bool in_lease = false;
  bool for_iface = false;
  std::string server;
  ForEachLine(text, [&](std::string_view raw) {
    const std::string_view line = Trim(raw);
    if (line.starts_with("lease") && line.ends_with("{")) {
      in_lease = true;
      for_iface = false;
      server.clear();
      return;
    }
    if (!in_lease) return;
    if (line == "}") {
      // Only a closed block that named iface and a valid server counts, and a later such block
      // replaces an earlier one.
      if (for_iface && !server.empty()) found = server;
      in_lease = false;
      return;
    }
    if (!line.ends_with(";")) return;
    const std::string_view body = line.substr(0, line.size() - 1);
    const auto w = Words(body, 4);
    if (w.size() == 2 && w[0] == "interface") {
      std::string_view name = w[1];
      // Quotes are removed before comparing, so a quoted name and a bare name both match.
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      for_iface = name == iface;
    } else if (w.size() == 3 && w[0] == "option" && w[1] == "dhcp-server-identifier") {
      if (auto a = NormalizeIpv4(w[2])) server = *a;
    }
  });
  return found;
}

std::string_view InterfaceOfEntryName(std::string_view entry_name) {
  // With no colon, find answers npos and substr keeps the whole name: "eth0:1" gives "eth0", and
  // "eth0" stays "eth0".
  return entry_name.substr(0, entry_name.find(':'));
}

std::optional<std::vector<Interface>> ListInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<Interface> out;
  // Appends a new entry when name is not found. The reference holds only until the next call,
  // which may reallocate out.
  auto find = [&](std::string_view name) -> Interface& {
    for (auto& i : out)
      if (i.name == name) return i;
    Interface i;
    i.name = std::string(name);
    out.push_back(std::move(i));
    return out.back();
  };
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    const std::string_view name = InterfaceOfEntryName(a->ifa_name);
    if (name.empty()) continue;
    Interface& i = find(name);
    // Loopback comes from this flag or, later, from the sysfs type kArpLoopback.
    if (a->ifa_flags & IFF_LOOPBACK) i.loopback = true;
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
      // getifaddrs gives one entry per address, so all of an interface's IPv4 addresses are
      // collected.
      Ipv4 ip{DottedFromSockaddr(a->ifa_addr), DottedFromSockaddr(a->ifa_netmask)};
      if (!ip.address.empty()) i.addresses.push_back(std::move(ip));
    }
  }
  freeifaddrs(list);
  for (auto& i : out) {
    i.index = if_nametoindex(i.name.c_str());
    // A name with "/" or ".." would reach outside the interface's folder.
    if (i.name.find('/') != std::string::npos || i.name == "." || i.name == "..") continue;
    const std::string dir = "/sys/class/net/" + i.name + "/";
    std::string text;
    if (ReadSmallFile(dir + "type", text, 64)) {
      const std::string_view t = Trim(text);
      int v = 0;
      bool digits = !t.empty() && t.size() <= 6;
      for (char c : t) {
        if (c < '0' || c > '9') digits = false;
        else v = v * 10 + (c - '0');
      }
      if (digits) i.arp_type = v;
    }
    if (ReadSmallFile(dir + "address", text, 256)) {
      if (auto hw = ParseHardwareAddress(text)) i.hardware = std::move(*hw);
    }
    if (ReadSmallFile(dir + "ifalias", text, 256)) i.alias = std::string(Trim(text));
    i.wireless = PathExists(dir + "wireless") || PathExists(dir + "phy80211");
    if (i.arp_type == kArpLoopback) i.loopback = true;
  }
  return out;
}

std::vector<Route> ReadRoutes() {
  std::string text;
  if (!ReadSmallFile("/proc/net/route", text)) return {};
  return ParseRouteTable(text);
}

std::vector<std::string> ReadNameservers() {
  // With systemd-resolved, /etc/resolv.conf names only its local stub; the
  // servers it asks are in its own copy.
  std::string text;
  // Falls back to /etc/resolv.conf when this copy is missing or lists no IPv4 server.
  if (ReadSmallFile("/run/systemd/resolve/resolv.conf", text)) {
    auto servers = ParseResolvConf(text);
    if (!servers.empty()) return servers;
  }
  if (!ReadSmallFile("/etc/resolv.conf", text)) return {};
  return ParseResolvConf(text);
}

DhcpInfo ReadDhcpInfo(const std::string& iface, unsigned index) {
  DhcpInfo info;
  std::string text;
  // Index 0 skips the networkd file; a lease file found there means enabled even when it names no
  // server.
  if (index != 0 && ReadSmallFile("/run/systemd/netif/leases/" + std::to_string(index), text)) {
    info.enabled = true;
    info.server = ParseNetworkdLeaseServer(text);
    return info;
  }
  // A '/' in the name would put the dhclient path in another folder.
  if (iface.find('/') != std::string::npos) return info;
  // The per-interface file is tried before the shared one, and a file counts only when it yields a
  // server for iface.
  for (const std::string& path : {"/var/lib/dhcp/dhclient." + iface + ".leases", std::string("/var/lib/dhcp/dhclient.leases")}) {
    if (!ReadSmallFile(path, text)) continue;
    const std::string server = ParseDhclientLeaseServer(text, iface);
    if (!server.empty()) {
      info.enabled = true;
      info.server = server;
      return info;
    }
  }
  return info;
}

}  // namespace kv::netif
