// Who makes the database calls of this thread, as the host program knows
// it: the host's STATION_ID and OPERATOR (GBK; empty: not given). The host's
// base class names them whenever the plug-in asks it for a parameter, and
// every procedure call that follows on the thread carries them beside its
// statement, which stays as the plug-in wrote it; the database records them
// with the posting or cancellation (db/README.md, "Who posted and who
// cancelled").
#pragma once

#include <string>

#include "telmar/wintypes.h"

namespace telmar {

AFX_EXT_CLASS void SetThreadCaller(const std::string& stationId, const std::string& operatorName);

}  // namespace telmar
