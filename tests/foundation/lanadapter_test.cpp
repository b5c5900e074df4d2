/*
 * Tests how LAN adapter lists are built. AddIpAddressChain filters an address chain, and
 * BuildLanAdapters turns a NetSnapshot of interfaces, routes, name servers and DHCP data into a
 * TLanAdapterList. Snapshots are built by hand with Iface, and Addresses flattens a list to
 * "address/mask" strings for comparison. The last test runs on this machine's interfaces between
 * InitializeNetworkTables and FinalizeNetworkTables. It checks the list against its own count of
 * usable addresses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/cp1250.h"
#include "foundation/lanadapter.h"
#include "foundation/netservices.h"

using namespace kv::literals;

namespace {

// loopback follows the ARP type. Every interface gets the same hardware bytes, which is why eth0's
// Mac reads 02:FC:00:00:0A:01.
kv::netif::Interface Iface(std::string name, int arp, std::vector<kv::netif::Ipv4> addresses, bool wireless = false) {
  kv::netif::Interface i;
  i.name = std::move(name);
  i.arp_type = arp;
  i.wireless = wireless;
  i.loopback = arp == kv::netif::kArpLoopback;
  i.hardware = {0x02, 0xfc, 0x00, 0x00, 0x0a, 0x01};
  i.addresses = std::move(addresses);
  return i;
}

std::vector<std::string> Addresses(const kv::TIPAddressList& list) {
  std::vector<std::string> out;
  for (const auto& a : list.Items()) out.push_back(a.Address + "/" + a.Mask);
  return out;
}

}  // namespace

TEST(LanAdapterChain, SkipsUnusableEntriesAndStopsEarlyWithoutAList) {
  const kv::TIPAddressChain chain = {
      {"", ""}, {"0.0.0.0", "0.0.0.0"}, {"127.0.0.1", "255.0.0.0"}, {"10.0.0.5", "255.0.0.0"},
      {"255.255.255.255", ""}, {"192.168.7.2", "0.0.0.0"}};
  kv::TIPAddressList list;
  EXPECT_TRUE(kv::AddIpAddressChain(chain, &list));
  EXPECT_EQ(Addresses(list), (std::vector<std::string>{"10.0.0.5/255.0.0.0", "192.168.7.2/"}));
  EXPECT_TRUE(kv::AddIpAddressChain(chain, nullptr));
  EXPECT_FALSE(kv::AddIpAddressChain({{"0.0.0.0", ""}, {"127.1.2.3", ""}, {"", ""}}, nullptr));
  kv::TIPAddressList untouched;
  EXPECT_FALSE(kv::AddIpAddressChain({{"127.0.0.53", ""}}, &untouched));
  EXPECT_EQ(untouched.Count(), 0);
}

TEST(LanAdapterList, BuildsAdaptersFromWhatTheSystemReports) {
  kv::NetSnapshot s;
  s.interfaces = {
      Iface("lo", kv::netif::kArpLoopback, {{"127.0.0.1", "255.0.0.0"}}),
      Iface("eth0", kv::netif::kArpEther, {{"192.168.1.20", "255.255.255.0"}, {"10.1.1.1", "0.0.0.0"}}),
      Iface("wlan0", kv::netif::kArpEther, {{"172.16.0.9", "255.255.0.0"}}, true),
      Iface("tun0", 65534, {{"10.8.0.2", "255.255.255.0"}}),       // not an adapter kind
      Iface("eth1", kv::netif::kArpEther, {{"0.0.0.0", "0.0.0.0"}}),  // no usable address
      Iface("tr0", kv::netif::kArpTokenRing, {{"10.9.0.1", "255.255.255.0"}}),
  };
  s.interfaces[2].alias = "Kancelar";
  s.routes = {
      {"eth0", "0.0.0.0", "192.168.1.1", "0.0.0.0", kv::netif::kRouteUp | kv::netif::kRouteGateway},
      {"eth0", "192.168.1.0", "0.0.0.0", "255.255.255.0", kv::netif::kRouteUp},
      {"eth0", "10.2.0.0", "192.168.1.2", "255.255.0.0", kv::netif::kRouteUp | kv::netif::kRouteGateway},
      {"wlan0", "0.0.0.0", "255.255.255.255", "0.0.0.0", kv::netif::kRouteUp | kv::netif::kRouteGateway},
  };
  s.nameservers = {"127.0.0.53", "192.168.1.1"};
  s.dhcp = {{"eth0", {true, "192.168.1.1"}}, {"wlan0", {false, ""}}};

  const auto list = kv::BuildLanAdapters(s);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 3);
  const kv::TLanAdapter& eth = (*list)[0];
  EXPECT_EQ(eth.Name, "eth0");
  EXPECT_EQ(eth.Description, "eth0");
  EXPECT_EQ(eth.Mac, "02:FC:00:00:0A:01");
  EXPECT_EQ(eth.Kind, kv::kAdapterEthernet);
  EXPECT_EQ(Addresses(eth.Addresses), (std::vector<std::string>{"192.168.1.20/255.255.255.0", "10.1.1.1/"}));
  EXPECT_EQ(Addresses(eth.Gateways), (std::vector<std::string>{"192.168.1.1/"}));  // the default route only
  EXPECT_TRUE(eth.DhcpEnabled);
  EXPECT_EQ(Addresses(eth.DhcpServers), (std::vector<std::string>{"192.168.1.1/"}));
  EXPECT_EQ(Addresses(eth.DnsServers), (std::vector<std::string>{"192.168.1.1/"}));  // the local stub is left out

  const kv::TLanAdapter& wlan = (*list)[1];
  EXPECT_EQ(wlan.Name, "wlan0");
  EXPECT_EQ(wlan.Description, "Kancelar");
  EXPECT_EQ(wlan.Kind, kv::kAdapterWireless);
  EXPECT_EQ(wlan.Gateways.Count(), 0);  // 255.255.255.255 is never a gateway
  EXPECT_FALSE(wlan.DhcpEnabled);
  EXPECT_EQ((*list)[2].Kind, kv::kAdapterTokenRing);
}

// A non-loopback interface yields a list even with no usable address, just an empty one. With only
// loopback the result is nullptr.
TEST(LanAdapterList, OnlyAddressZeroGivesAnEmptyListAndNoInterfacesNone) {
  kv::NetSnapshot s;
  s.interfaces = {Iface("lo", kv::netif::kArpLoopback, {{"127.0.0.1", "255.0.0.0"}}),
                  Iface("eth0", kv::netif::kArpEther, {{"0.0.0.0", "0.0.0.0"}})};
  const auto list = kv::BuildLanAdapters(s);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Count(), 0);

  s.interfaces.pop_back();
  EXPECT_EQ(kv::BuildLanAdapters(s), nullptr);  // loopback alone is no adapter information
}

TEST(LanAdapterList, TheSystemsUtf8AliasBecomesCp1250) {
  kv::NetSnapshot s;
  s.interfaces = {Iface("eth0", kv::netif::kArpEther, {{"10.0.0.1", "255.0.0.0"}})};
  s.interfaces[0].alias = "Kancel\xC3\xA1\xC5\x99 \xC5\xBElut\xC3\xA9";  // UTF-8, as sysfs holds it
  const auto list = kv::BuildLanAdapters(s);
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ((*list)[0].Description, "Kancelář žluté"_cp.str());
}

// A 300-character alias is cut to 132 bytes.
TEST(LanAdapterList, NamesAreCutToTheirLimits) {
  kv::NetSnapshot s;
  s.interfaces = {Iface("eth0", kv::netif::kArpEther, {{"10.0.0.1", "255.0.0.0"}})};
  s.interfaces[0].alias = std::string(300, 'a');
  const auto list = kv::BuildLanAdapters(s);
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ((*list)[0].Description.size(), 132u);
}

TEST(LanAdapterLive, ThisMachineListsNoLoopbackAddress) {
  kv::InitializeNetworkTables();
  EXPECT_EQ(kv::ServiceTable().Count(), 34);
  const kv::TLanAdapterList* list = kv::LanAdapters();
  const auto interfaces = kv::netif::ListInterfaces();
  ASSERT_TRUE(interfaces.has_value());
  bool has_real = false;
  for (const auto& i : *interfaces)
    if (!i.loopback && kv::AdapterKindOf(kv::InterfaceTypeOf(i)) >= 0)
      for (const auto& a : i.addresses)
        if (a.address != "0.0.0.0" && !a.address.starts_with("127.")) has_real = true;
  if (list) {
    for (int i = 0; i < list->Count(); ++i) {
      const auto& a = (*list)[i];
      EXPECT_NE(a.Name, "lo");
      EXPECT_GT(a.Addresses.Count(), 0) << a.Name;
      for (const auto* l : {&a.Addresses, &a.Gateways, &a.DhcpServers, &a.DnsServers})
        for (const auto& ip : l->Items()) EXPECT_FALSE(ip.Address.starts_with("127.")) << a.Name;
    }
    EXPECT_EQ(list->Count() > 0, has_real);
  } else {
    EXPECT_FALSE(has_real);
  }
  kv::FinalizeNetworkTables();
  EXPECT_EQ(kv::LanAdapters(), nullptr);
  EXPECT_EQ(kv::ServiceTable().Count(), 0);
}
