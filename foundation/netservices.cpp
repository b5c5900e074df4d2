/*
 * Keeps one file-wide service table as three parallel string lists and answers look-ups over it.
 * FillServiceTable empties the table and appends the rows of kRows in their listed order through
 * RegisterService, so a row has the same index in all three lists. The find functions scan
 * linearly and return the first matching index, and the name, description and port getters build
 * on them. Before FillServiceTable, or after FreeServiceTable, every look-up sees an empty table
 * and answers its not-found value.
 */
#include "foundation/netservices.h"

#include "foundation/cp1250.h"
#include "foundation/simplestrfunc.h"

namespace kv {

namespace {

TServiceTable g_table;

struct Row {
  int port;
  std::string_view name;
  std::string_view description;
};

// The order is part of the table: a look-up answers the first row.
const Row kRows[] = {
    {21, "FTP", "FTP server"},
    {22, "SSH", "Secure Shell"},
    {23, "Telnet", "Telnet"},
    {25, "SMTP", "Odchozí pošta"_cp},
    {53, "DNS", "DNS server"},
    {67, "DHCP", "DHCP server"},
    {69, "TFTP", "Trival FTP (boot)"},
    {80, "HTTP", "Webový server (http)"_cp},
    {88, "Kerberos", "Kerberos autentizace"},
    {123, "NTP", "Časový server"_cp},
    {110, "POP3", "Příchozí pošta (POP3)"_cp},
    {137, "Netbios", "Netbios"},
    {139, "Samba", "Sdílení souborů"_cp},
    {143, "IMAP", "Poštovní schránka (IMAP)"_cp},
    {443, "HTTPS", "Webový server (secure)"_cp},
    {465, "SMTPS", "Ochozí pošta (secure)"_cp},
    {993, "IMAPS", "Poštovní schránka (IMAP-secure)"_cp},
    {995, "POP3S", "Příchozí pošta (POP3-secure)"_cp},
    {1433, "MSSQL", "Databáze Microsoft SQL"_cp},
    {1434, "MSSQL", "Databáze Microsoft SQL"_cp},
    {1723, "VPN", "VPN - Microsoft"},
    {1723, "PPTP", "VPN - Microsoft"},
    {1194, "OpenVPN", "VPN - OpenVPN"},
    {3050, "Firebird", "Databáze Firebird"_cp},
    {3306, "MySQL", "Databáze MySQL"_cp},
    {3389, "RDP", "Vzdálená plocha"_cp},
    {5432, "PostgreSQL", "Databáze Postgre.SQL"_cp},
    {3344, "pelConcentrator", "Pelmora - Concentrator"},
    {3345, "pelAgent", "Pelmora - Agent"},
    {5666, "Nagios", "Nagios - sledování stavů"_cp},
    {9100, "LANPRN", "Síťová tiskárna"_cp},
    {55831, "vtBackup", "Vemtor BackupServer"},
    {8080, "HTTP", "Webový server (na 8080)"_cp},
    {8888, "HTTP", "Webový server (na 8888)"_cp},
};

}  // namespace

// Appends to all three lists in one call, so their lengths stay equal and Count, which reads
// Ports, is also the length of the other two. Duplicate ports or names are accepted; a later
// duplicate is never the answer of a find.
void RegisterService(int port, std::string_view short_name, std::string_view description) {
  g_table.ShortNames.emplace_back(short_name);
  g_table.Ports.push_back(std::to_string(port));
  g_table.Descriptions.emplace_back(description);
}

void FillServiceTable() {
  g_table = TServiceTable{};
  for (const Row& r : kRows) RegisterService(r.port, r.name, r.description);
}

void FreeServiceTable() { g_table = TServiceTable{}; }

const TServiceTable& ServiceTable() { return g_table; }

// Compares decimal text; std::to_string writes no leading zeros, the same form the rows were
// stored in. Port 1723 gives "1723", which matches the VPN row before the PPTP row.
int FindServiceByPort(int port) {
  const std::string text = std::to_string(port);
  for (int i = 0; i < g_table.Count(); ++i)
    if (g_table.Ports[static_cast<std::size_t>(i)] == text) return i;
  return -1;
}

// Both sides go through UpperCaseCz, the row's name again on every pass. "http" becomes "HTTP" and
// matches the port-80 row first, so ServicePortOfName("http") gives 80.
int FindServiceByName(std::string_view name) {
  const std::string wanted = simplestrfunc::UpperCaseCz(name);
  for (int i = 0; i < g_table.Count(); ++i)
    if (simplestrfunc::UpperCaseCz(g_table.ShortNames[static_cast<std::size_t>(i)]) == wanted) return i;
  return -1;
}

std::string ServiceNameOfPort(int port) {
  const int i = FindServiceByPort(port);
  return i < 0 ? std::string() : g_table.ShortNames[static_cast<std::size_t>(i)];
}

std::string ServiceDescriptionOfPort(int port) {
  const int i = FindServiceByPort(port);
  return i < 0 ? std::string() : g_table.Descriptions[static_cast<std::size_t>(i)];
}

int ServicePortOfName(std::string_view name) {
  const int i = FindServiceByName(name);
  // The stored text came from std::to_string, so std::stoi reads back the registered port.
  return i < 0 ? -1 : std::stoi(g_table.Ports[static_cast<std::size_t>(i)]);
}

}  // namespace kv
