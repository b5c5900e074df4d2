/*
 * Tests the network service table: SetUp fills it and TearDown frees it, and the lookups by port
 * and by name answer from whatever rows the table holds at the time.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/cp1250.h"
#include "foundation/netservices.h"

using namespace kv::literals;

class NetServices : public ::testing::Test {
 protected:
  void SetUp() override { kv::FillServiceTable(); }
  void TearDown() override { kv::FreeServiceTable(); }
};

// A second fill must not append the built-in rows again, so the count stays at 34.
TEST_F(NetServices, TableHoldsItsRowsInOrderOnceEvenWhenFilledTwice) {
  kv::FillServiceTable();
  const auto& t = kv::ServiceTable();
  ASSERT_EQ(t.Count(), 34);
  ASSERT_EQ(t.ShortNames.size(), 34u);
  ASSERT_EQ(t.Descriptions.size(), 34u);
  EXPECT_EQ(t.Ports.front(), "21");
  EXPECT_EQ(t.ShortNames.front(), "FTP");
  EXPECT_EQ(t.Ports[9], "123");  // NTP stands before POP3
  EXPECT_EQ(t.Ports[10], "110");
  EXPECT_EQ(t.Ports.back(), "8888");
  EXPECT_EQ(t.Descriptions[15], "Ochozí pošta (secure)"_cp.str());
}

// A port lookup returns the first row with that port; a port without a row, including 0 and -1,
// gives an empty name and description.
TEST_F(NetServices, LookUpByPort) {
  struct Case {
    int port;
    std::string name;
    std::string description;
  } cases[] = {
      {25, "SMTP", "Odchozí pošta"_cp},
      {123, "NTP", "Časový server"_cp},
      {1723, "VPN", "VPN - Microsoft"},  // the first of its two rows
      {9100, "LANPRN", "Síťová tiskárna"_cp},
      {8080, "HTTP", "Webový server (na 8080)"_cp},
      {55831, "vtBackup", "Vemtor BackupServer"},
      {24, "", ""},
      {0, "", ""},
      {-1, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::ServiceNameOfPort(c.port), c.name) << c.port;
    EXPECT_EQ(kv::ServiceDescriptionOfPort(c.port), c.description) << c.port;
  }
}

// Case is ignored but spaces are not, so "HTTP " finds nothing; when several rows share a name,
// the first row's port is returned.
TEST_F(NetServices, LookUpByNameInAnyCase) {
  EXPECT_EQ(kv::ServicePortOfName("http"), 80);  // the first of three HTTP rows
  EXPECT_EQ(kv::ServicePortOfName("PPTP"), 1723);
  EXPECT_EQ(kv::ServicePortOfName("mssql"), 1433);
  EXPECT_EQ(kv::ServicePortOfName("PostgreSQL"), 5432);
  EXPECT_EQ(kv::ServicePortOfName("PELAGENT"), 3345);
  EXPECT_EQ(kv::ServicePortOfName("HTTP "), -1);
  EXPECT_EQ(kv::ServicePortOfName(""), -1);
}

// Registered rows come after the 34 built-in ones, so "HTTPS" still finds the built-in 443 before
// the registered 8443.
TEST_F(NetServices, RegisteredRowsAreFoundAfterTheBuiltInOnes) {
  kv::RegisterService(8443, "HTTPS", "Webový server (na 8443)"_cp);
  kv::RegisterService(4711, "Invertor", "Střídač"_cp);
  EXPECT_EQ(kv::ServiceTable().Count(), 36);
  EXPECT_EQ(kv::ServicePortOfName("HTTPS"), 443);
  EXPECT_EQ(kv::ServiceNameOfPort(4711), "Invertor");
  EXPECT_EQ(kv::ServiceDescriptionOfPort(4711), "Střídač"_cp.str());
  // Freeing empties the table, so even built-in names are not found until the next fill.
  kv::FreeServiceTable();
  EXPECT_EQ(kv::ServicePortOfName("FTP"), -1);
}
