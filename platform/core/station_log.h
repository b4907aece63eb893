// What the platform itself tells the station log (telmar/station_log.h)
// about the operation running on the calling thread.
#pragma once

#include <string>

namespace telmar {

// A box shown to the operator: its text (GBK) joins the message.
void NoteBoxShown(const std::string& text) noexcept;
// The request number a posting or cancellation call went with.
void NoteRequestNumber(const std::string& request) noexcept;

// The card's number with all but its last digits (at most four, at most
// half of them) replaced by stars.
std::string MaskedCardNumber(const std::string& number);

// Appends `line` to the file at `path`, first moving it to path.1 (and the
// older ones one further, up to path.<kept>) when the line would take it
// past `capBytes`. Processes sharing the file take turns (flock).
void AppendToRotatedFile(const std::string& path, const std::string& line, long long capBytes, int kept) noexcept;

}  // namespace telmar
