// The station log: one line for every operation the host asks of the
// plug-in, where a site's staff look for it. With the system journal there
// (/run/systemd/journal/socket) each line is a journal entry under the
// identifier telmar-station, its parts in fields of their own:
//
//   TELMAR_OPERATION  ReadCard, Post, CanCancel or Cancel
//   TELMAR_RESULT     what the operation returned (0: failed or refused)
//   TELMAR_STATION    the host's STATION_ID
//   TELMAR_OPERATOR   the host's OPERATOR
//   TELMAR_REQUEST    the request number of the operation's posting or
//                     cancellation call when it made one (the number
//                     in-doubt.jsonl and the database record), else one of
//                     the operation's own
//   TELMAR_MS         milliseconds the operation took
//   TELMAR_CARD       the card's number, all but its last digits masked
//   TELMAR_MESSAGE    what the operator was told, box by box, " | " between
//   TELMAR_SITE       the site folder
//
//   journalctl -t telmar-station TELMAR_STATION=1 -o json
//
// Without the journal the same parts go, as one JSON object per line, to
// station.log in the site folder; at 1 MiB it becomes station.log.1 (the
// older ones .2 to .5, the oldest dropped). Texts are UTF-8; no PIN is ever
// written, and the card's full number neither, not even inside a message.
// A log that cannot be written loses its line and nothing else.
#pragma once

#include <string>

#include "telmar/wintypes.h"

namespace telmar {

// Marks the start of an operation on the calling thread: its clock starts,
// and every box shown on the thread until it ends is its message.
AFX_EXT_CLASS void BeginStationOperation(const char* operation) noexcept;

// Adds a text (GBK) to the operation's message that no box showed.
AFX_EXT_CLASS void NoteStationOperation(const std::string& text) noexcept;

// Ends the thread's operation and writes its line. Station, operator and
// card number are GBK as the host and the card gave them.
AFX_EXT_CLASS void EndStationOperation(int result, const std::string& stationId, const std::string& operatorName,
                                       const std::string& cardNumber) noexcept;

}  // namespace telmar
