// Walks and lookups that never take a failed read for the table's end.
#include "app/tablewalk.h"

#include "app/datastore.h"
#include "dbengine/btbase.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"

namespace kv {

// Lock statuses are worded by TableFailureText; any other status is a failed read with its number.
std::string ReadFailureText(const std::string& path, std::int32_t status) {
  if (LockStatus(status)) return TableFailureText(path, status);
  return "Soubor "_cp + path + ": čtení se nezdařilo (chyba "_cp + std::to_string(status) + ").";
}

// The message names just the file, then appends the fuller text that carries the whole path.
ETableReadError::ETableReadError(const std::string& path, std::int32_t status)
    : EDayStoreError("Tabulku nelze přečíst celou (tabulka "_cp + StrFunc::JustFileName(path) + ", stav " +
                     std::to_string(status) + ")." + "\r\n" + ReadFailureText(path, status)),
      status_(status) {}

// Any status besides success, end of file and key not found is kept in the store, with its text,
// before throwing, so it stays visible after the error is caught.
bool RecordFound(const std::string& path, std::int32_t status) {
  if (status == kBtOk) return true;
  if (status == kBtEndOfFile || status == kBtKeyNotFound) return false;
  DataStore& st = Store();
  st.LastStatus = status;
  st.StatusText = "tabulka "_cp + StrFunc::JustFileName(path) + ", stav " + std::to_string(status);
  throw ETableReadError(path, status);
}

}  // namespace kv
