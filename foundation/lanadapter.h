// lanadapter: the computer's network adapters with their IPv4 addresses.
//
// The list is made at start-up and kept for the whole run; RefreshLanAdapterList
// makes it again. On Linux an adapter is a network interface (platform/netif.h):
// its name stands for both the adapter name and, without an alias, its
// description; an Ethernet interface is kind 0, a wireless one kind 1, a token
// ring kind 2, and any other kind (loopback, tunnels, PPP) is not an adapter.
// Gateways are the interface's default-route gateways, DNS servers the
// resolver's servers (Linux keeps them for the whole machine, so every adapter
// shows the same), DHCP what a networkd or dhclient lease says.
//
// Invariants:
// - An address list never holds an empty address, 0.0.0.0, a 127.x loopback
//   address or 255.255.255.255; a mask of 0.0.0.0 is kept as "".
// - An adapter is listed only when it has at least one usable address.
// - Name is at most 260 bytes, Description at most 132, both in CP1250.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/netif.h"

namespace kv {

struct TIPAddress {
  std::string Address;  // dotted IPv4
  std::string Mask;     // dotted; "" when the system reports 0.0.0.0
};

// An address chain as the system reports it, usable or not.
using TIPAddressChain = std::vector<TIPAddress>;

class TIPAddressList {
 public:
  // Appends the address unless it is 255.255.255.255; a mask of 0.0.0.0
  // becomes "". True when appended.
  bool Add(std::string_view address, std::string_view mask);
  int Count() const { return static_cast<int>(items_.size()); }
  const TIPAddress& operator[](int i) const { return items_.at(static_cast<std::size_t>(i)); }
  const std::vector<TIPAddress>& Items() const { return items_; }

 private:
  std::vector<TIPAddress> items_;
};

inline constexpr std::int32_t kAdapterEthernet = 0;   // interface type 6
inline constexpr std::int32_t kAdapterWireless = 1;   // interface type 71
inline constexpr std::int32_t kAdapterTokenRing = 2;  // interface type 10

struct TLanAdapter {
  std::string Name;
  std::string Description;
  std::string Mac;  // "02:FC:00:00:00:01"
  std::int32_t Kind = kAdapterEthernet;
  TIPAddressList Addresses;
  TIPAddressList Gateways;
  bool DhcpEnabled = false;
  TIPAddressList DhcpServers;
  TIPAddressList DnsServers;
};

class TLanAdapterList {
 public:
  // Creates a new adapter, appends it and returns it.
  TLanAdapter& AddAdapter();
  int Count() const { return static_cast<int>(items_.size()); }
  const TLanAdapter& operator[](int i) const { return *items_.at(static_cast<std::size_t>(i)); }

 private:
  std::vector<std::unique_ptr<TLanAdapter>> items_;
};

struct TNetCache {
  std::vector<std::string> First;
  std::vector<std::string> Second;
};

// Walks the chain, skipping empty addresses, 0.0.0.0 and 127.x. With a list,
// every other entry is added to it; without one, the walk stops at the first
// usable address. True when a usable address was met.
bool AddIpAddressChain(const TIPAddressChain& chain, TIPAddressList* list);

// Each byte as two upper-case hexadecimal digits, joined by ":".
std::string MacText(const std::vector<std::uint8_t>& bytes);
// The interface type a Linux interface stands for: 6 Ethernet, 71 wireless,
// 10 token ring, 24 loopback, 1 anything else.
int InterfaceTypeOf(const netif::Interface& iface);
// The adapter kind of an interface type; -1 for a type that is not listed.
std::int32_t AdapterKindOf(int interface_type);

// What the system reports, gathered once.
struct NetSnapshot {
  std::vector<netif::Interface> interfaces;
  std::vector<netif::Route> routes;
  std::vector<std::string> nameservers;
  std::vector<std::pair<std::string, netif::DhcpInfo>> dhcp;  // by interface name
};
// The adapter list of a snapshot; nullptr when it names no interface other
// than loopback (the system has no adapter information).
std::unique_ptr<TLanAdapterList> BuildLanAdapters(const NetSnapshot& snapshot);

// A new list of this computer's adapters, owned by the caller; nullptr when
// the system reports no adapter information.
std::unique_ptr<TLanAdapterList> GetLanAdapters();

// The process-wide list: RefreshLanAdapterList drops it and makes it again;
// LanAdapters answers nullptr before that or when there was no information.
void RefreshLanAdapterList();
const TLanAdapterList* LanAdapters();

// The two caches made at start-up (index 0 and 1).
TNetCache& NetCache(int index);

// Start-up: the service table (foundation/netservices.h) is filled, the
// adapter list refreshed and the caches emptied. The end frees them all.
void InitializeNetworkTables();
void FinalizeNetworkTables();

}  // namespace kv
