// Which connections may stand in for one another: the module names two data
// sources and one login in several spellings (TELMARykt, TELMARYKT,
// Telmarykt; SA and sa), and a site may put both data sources on one
// database. A connection is kept and handed out under a key that is the
// same for every connection string that reaches the same data source, as
// the driver manager resolves it, with the same login.
#pragma once

#include <map>
#include <string>

namespace telmar {

// The site's data sources: each name (any letter case) with what the
// driver manager connects with (odbc.ini), read when the site is chosen.
void SetDataSources(const std::string& odbcIni);

// The key of a connection string:
// - the DSN replaced by its data source's attributes (keys in any letter
//   case, Description left out), so that two names of one source are one;
// - UID in lower case: SA and sa are the same station login (both hold
//   exactly the station role's rights and nothing of their own);
// - every other attribute as written, keys in lower case, in order.
std::string SessionKey(const std::string& connectString);

}  // namespace telmar
