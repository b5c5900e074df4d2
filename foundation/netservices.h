// netservices: the table of well-known network services by port.
//
// Three parallel lists, one row per service: short name, port as decimal text
// and a Czech description (CP1250). The table is data kept in the program,
// filled at start-up in a fixed order; a port or a name may stand in several
// rows (1723 is both VPN and PPTP, HTTP serves 80, 8080 and 8888), and a
// look-up answers the first row that matches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct TServiceTable {
  std::vector<std::string> ShortNames;
  std::vector<std::string> Ports;
  std::vector<std::string> Descriptions;
  int Count() const { return static_cast<int>(Ports.size()); }
};

// Appends one row.
void RegisterService(int port, std::string_view short_name, std::string_view description);
// Makes the table anew with the program's rows.
void FillServiceTable();
// Empties the table (program end).
void FreeServiceTable();
const TServiceTable& ServiceTable();

// The first row for a port; -1 when none.
int FindServiceByPort(int port);
// The first row whose short name equals name in any case; -1 when none.
int FindServiceByName(std::string_view name);
// The short name and description of a port's first row, "" when none.
std::string ServiceNameOfPort(int port);
std::string ServiceDescriptionOfPort(int port);
// The port of a short name's first row, -1 when none.
int ServicePortOfName(std::string_view name);

}  // namespace kv
