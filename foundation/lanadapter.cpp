/*
 * Gathers what the system reports about its network interfaces, routes, resolver and DHCP leases
 * into a NetSnapshot (GetLanAdapters), and turns that snapshot into adapter records
 * (BuildLanAdapters), keeping only usable IPv4 addresses through AddIpAddressChain. One list is
 * kept for the whole process in g_adapters, next to two caches. InitializeNetworkTables fills the
 * service table before the list is built, and FinalizeNetworkTables frees the tables in the
 * reverse order.
 */
#include "foundation/lanadapter.h"

#include <array>

#include "foundation/cp1250.h"
#include "foundation/netservices.h"

namespace kv {

namespace {

constexpr std::size_t kMaxNameLength = 260;
constexpr std::size_t kMaxDescriptionLength = 132;

bool Usable(std::string_view address) {
  return !address.empty() && address != "0.0.0.0" && !address.starts_with("127.");
}

std::unique_ptr<TLanAdapterList> g_adapters;
std::array<TNetCache, 2> g_caches;

}  // namespace

bool TIPAddressList::Add(std::string_view address, std::string_view mask) {
  if (address == "255.255.255.255") return false;
  items_.push_back({std::string(address), mask == "0.0.0.0" ? std::string() : std::string(mask)});
  return true;
}

TLanAdapter& TLanAdapterList::AddAdapter() {
  items_.push_back(std::make_unique<TLanAdapter>());
  return *items_.back();
}

bool AddIpAddressChain(const TIPAddressChain& chain, TIPAddressList* list) {
  bool met = false;
  for (const TIPAddress& a : chain) {
    if (!Usable(a.Address)) continue;
    met = true;
    // Without a list, the first usable address settles the answer, so there is no need to walk
    // further.
    if (!list) break;
    list->Add(a.Address, a.Mask);
  }
  return met;
}

std::string MacText(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ':';
    // The high nibble comes first: byte 0x0A gives "0A", and bytes {0x02, 0xFC} give "02:FC".
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

int InterfaceTypeOf(const netif::Interface& iface) {
  // The loopback flag is checked first, so a loopback interface counts as 24 whatever its ARP type
  // says.
  if (iface.loopback || iface.arp_type == netif::kArpLoopback) return 24;
  // Wireless interfaces report the Ethernet ARP type, so only the wireless flag tells 71 apart
  // from 6.
  if (iface.arp_type == netif::kArpEther) return iface.wireless ? 71 : 6;
  if (iface.arp_type == netif::kArpTokenRing) return 10;
  return 1;
}

std::int32_t AdapterKindOf(int interface_type) {
  switch (interface_type) {
    case 6: return kAdapterEthernet;
    case 71: return kAdapterWireless;
    case 10: return kAdapterTokenRing;
    default: return -1;
  }
}

std::unique_ptr<TLanAdapterList> BuildLanAdapters(const NetSnapshot& snapshot) {
  bool any = false;
  for (const auto& i : snapshot.interfaces)
    if (InterfaceTypeOf(i) != 24) any = true;
  // The result is nullptr only when there are no interfaces or all are loopback; a system with
  // only tunnels still gets an empty list that is not null.
  if (!any) return nullptr;

  auto list = std::make_unique<TLanAdapterList>();
  TIPAddressChain dns;
  for (const auto& s : snapshot.nameservers) dns.push_back({s, {}});

  for (const auto& i : snapshot.interfaces) {
    const std::int32_t kind = AdapterKindOf(InterfaceTypeOf(i));
    if (kind < 0) continue;
    TIPAddressChain addresses;
    for (const auto& a : i.addresses) addresses.push_back({a.address, a.mask});
    // A dry run without a list, so that an interface with no usable address is skipped before any
    // adapter is appended.
    if (!AddIpAddressChain(addresses, nullptr)) continue;

    TLanAdapter& adapter = list->AddAdapter();
    adapter.Mac = MacText(i.hardware);
    adapter.Kind = kind;
    // The system names interfaces in UTF-8; cut after converting, so that no
    // character is split.
    adapter.Name = Utf8ToCp1250(i.name).substr(0, kMaxNameLength);
    adapter.Description = Utf8ToCp1250(i.alias.empty() ? i.name : i.alias).substr(0, kMaxDescriptionLength);
    AddIpAddressChain(addresses, &adapter.Addresses);

    TIPAddressChain gateways;
    for (const auto& r : snapshot.routes)
      if (r.iface == i.name && (r.flags & netif::kRouteGateway) && r.destination == "0.0.0.0")
        gateways.push_back({r.gateway, {}});
    AddIpAddressChain(gateways, &adapter.Gateways);

    // The first DHCP entry with this interface's name is used; without one, DhcpEnabled keeps its
    // default of false.
    for (const auto& [name, info] : snapshot.dhcp) {
      if (name != i.name) continue;
      adapter.DhcpEnabled = info.enabled;
      if (!info.server.empty()) AddIpAddressChain({{info.server, {}}}, &adapter.DhcpServers);
      break;
    }
    AddIpAddressChain(dns, &adapter.DnsServers);
  }
  return list;
}

std::unique_ptr<TLanAdapterList> GetLanAdapters() {
  auto interfaces = netif::ListInterfaces();
  if (!interfaces) return nullptr;
  NetSnapshot s;
  s.interfaces = std::move(*interfaces);
  s.routes = netif::ReadRoutes();
  s.nameservers = netif::ReadNameservers();
  for (const auto& i : s.interfaces)
    if (!i.loopback) s.dhcp.emplace_back(i.name, netif::ReadDhcpInfo(i.name, i.index));
  return BuildLanAdapters(s);
}

void RefreshLanAdapterList() {
  // The old list is dropped first, so LanAdapters answers nullptr while the new one is built, and
  // stays nullptr when GetLanAdapters fails.
  g_adapters.reset();
  g_adapters = GetLanAdapters();
}

const TLanAdapterList* LanAdapters() { return g_adapters.get(); }

// at() throws std::out_of_range for any index other than 0 or 1.
TNetCache& NetCache(int index) { return g_caches.at(static_cast<std::size_t>(index)); }

void InitializeNetworkTables() {
  FillServiceTable();
  RefreshLanAdapterList();
  g_caches = {};
}

void FinalizeNetworkTables() {
  g_adapters.reset();
  g_caches = {};
  FreeServiceTable();
}

}  // namespace kv
