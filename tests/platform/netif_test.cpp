/*
 * Tests the network-interface helpers. Most tests feed fixed text to the parsers for the route
 * table, resolv.conf, hardware addresses, lease files and address-label names, because each parser
 * takes a whole file's contents as a string. Only the two NetifLive tests depend on the host: one
 * needs its loopback interface, the other reads a real file with a size limit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "platform/netif.h"

namespace netif = kv::netif;

TEST(NetifRoutes, ReadsRowsAndSkipsTheHeaderAndDamagedLines) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "fixture written on a little-endian host";
  const std::string text =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t00000000\tZZ01A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"   // not hex
      "wlan0\t00000000\t0101A8C\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"    // seven digits
      "wlan0\t00000000\n"                                                  // cut short
      "\n"
      "wlan0\t00000000\tFFFFFFFF\t0003\t0\t0\t600\t00000000\t0\t0\t0";     // no final line break
  const auto routes = netif::ParseRouteTable(text);
  // Three of the eight lines remain: the two eth0 rows and the last wlan0 row, which counts
  // although it has no final line break. The header, the non-hex gateway, the seven-digit gateway,
  // the cut-short row and the blank line are all dropped.
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].iface, "eth0");
  EXPECT_EQ(routes[0].destination, "0.0.0.0");
  EXPECT_EQ(routes[0].gateway, "192.168.1.1");
  // Flags 0003 is expected to be both the up and gateway bits, while 0001 on the next route is the
  // up bit alone.
  EXPECT_EQ(routes[0].flags, netif::kRouteUp | netif::kRouteGateway);
  EXPECT_EQ(routes[1].destination, "192.168.1.0");
  EXPECT_EQ(routes[1].mask, "255.255.255.0");
  EXPECT_EQ(routes[1].flags, netif::kRouteUp);
  EXPECT_EQ(routes[2].iface, "wlan0");
  EXPECT_EQ(routes[2].gateway, "255.255.255.255");
}

TEST(NetifResolvConf, TakesIpv4NameserversOnly) {
  const std::string text =
      "# written by a tool\n"
      "search example.cz\n"
      "nameserver 10.0.0.53\n"
      "nameserver ::1\n"
      "nameserver\n"
      "nameserver 300.1.1.1\n"
      "   nameserver\t8.8.8.8   \r\n"
      "nameservers 1.1.1.1\n"
      "nameserver 9.9.9.9 # trailing comment\n";
  EXPECT_EQ(netif::ParseResolvConf(text), (std::vector<std::string>{"10.0.0.53", "8.8.8.8", "9.9.9.9"}));
}

TEST(NetifHardwareAddress, AcceptsOnlyColonSeparatedHexBytes) {
  EXPECT_EQ(netif::ParseHardwareAddress("02:fc:00:0A:ff:01\n"),
            (std::vector<std::uint8_t>{0x02, 0xFC, 0x00, 0x0A, 0xFF, 0x01}));
  // Each rejected input breaks one rule: nothing at all, too few groups, no separators, dashes
  // instead of colons, a non-hex digit, a one-digit group, or a trailing colon.
  for (const char* bad : {"", "\n", "02:fc:", "02fc00", "02-fc-00-00-00-01", "02:fc:0g:00:00:01", "02:fc:00:00:00:0",
                          "02:fc:00:00:00:01:"}) {
    EXPECT_FALSE(netif::ParseHardwareAddress(bad)) << bad;
  }
  // The address is 41 groups of 00, each well-formed, so only its length can make it fail.
  std::string long_address = "00";
  for (int i = 0; i < 40; ++i) long_address += ":00";
  EXPECT_FALSE(netif::ParseHardwareAddress(long_address));
}

TEST(NetifLeases, NetworkdServerAddress) {
  EXPECT_EQ(netif::ParseNetworkdLeaseServer("# This is private data.\nADDRESS=192.168.1.20\n"
                                            "SERVER_ADDRESS=192.168.1.1\nROUTER=192.168.1.1\n"),
            "192.168.1.1");
  // A SERVER_ADDRESS that is not an IPv4 address yields an empty string, not the raw value. So
  // does an empty value at the very end of the text with no newline.
  EXPECT_EQ(netif::ParseNetworkdLeaseServer("ADDRESS=192.168.1.20\nSERVER_ADDRESS=nonsense\n"), "");
  EXPECT_EQ(netif::ParseNetworkdLeaseServer("SERVER_ADDRESS="), "");
}

TEST(NetifLeases, DhclientTakesTheLastCompleteLeaseOfTheInterface) {
  const std::string text =
      "lease {\n"
      "  interface \"eth0\";\n"
      "  fixed-address 192.168.1.20;\n"
      "  option dhcp-server-identifier 192.168.1.1;\n"
      "}\n"
      "lease {\n"
      "  interface \"wlan0\";\n"
      "  option dhcp-server-identifier 10.0.0.1;\n"
      "}\n"
      "lease {\n"
      "  interface \"eth0\";\n"
      "  option dhcp-server-identifier 192.168.1.254;\n"
      "}\n"
      "lease {\n"  // cut off by a crash: never complete
      "  interface \"eth0\";\n"
      "  option dhcp-server-identifier 172.16.0.1;\n";
  // eth0 has two complete leases and the later one wins. The unterminated block after it is
  // ignored although it also names eth0.
  EXPECT_EQ(netif::ParseDhclientLeaseServer(text, "eth0"), "192.168.1.254");
  EXPECT_EQ(netif::ParseDhclientLeaseServer(text, "wlan0"), "10.0.0.1");
  // An interface with no lease, or a lease whose server identifier is not an address, gives an
  // empty string.
  EXPECT_EQ(netif::ParseDhclientLeaseServer(text, "eth1"), "");
  EXPECT_EQ(netif::ParseDhclientLeaseServer("lease {\n interface \"eth0\";\n option dhcp-server-identifier x;\n}\n",
                                            "eth0"),
            "");
}

TEST(NetifEntries, AnAddressLabelBelongsToItsInterface) {
  EXPECT_EQ(netif::InterfaceOfEntryName("eth0:1"), "eth0");
  EXPECT_EQ(netif::InterfaceOfEntryName("enp3s0:office"), "enp3s0");
  EXPECT_EQ(netif::InterfaceOfEntryName("wlan0"), "wlan0");
  // With a leading colon there is no interface name before the label, so the result is empty.
  EXPECT_EQ(netif::InterfaceOfEntryName(":1"), "");
}

TEST(NetifLive, ThisMachineHasItsLoopbackWith127001) {
  const auto list = netif::ListInterfaces();
  ASSERT_TRUE(list.has_value());
  const netif::Interface* lo = nullptr;
  for (const auto& i : *list)
    if (i.loopback) lo = &i;
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->arp_type, netif::kArpLoopback);
  EXPECT_GT(lo->index, 0u);
  bool has_127 = false;
  for (const auto& a : lo->addresses) {
    if (a.address == "127.0.0.1") {
      has_127 = true;
      EXPECT_EQ(a.mask, "255.0.0.0");
    }
  }
  EXPECT_TRUE(has_127);
}

TEST(NetifLive, ReadSmallFileStopsAtItsLimit) {
  std::string text;
  // With a limit of 10 bytes the read stops there and still succeeds. After a failed read of a
  // missing file the output string is empty, even though it held 10 bytes before the call.
  ASSERT_TRUE(netif::ReadSmallFile("/proc/self/status", text, 10));
  EXPECT_EQ(text.size(), 10u);
  EXPECT_FALSE(netif::ReadSmallFile("/nonexistent/file", text));
  EXPECT_TRUE(text.empty());
}
