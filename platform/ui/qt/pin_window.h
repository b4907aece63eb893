// The PIN entry as a modal window.
#pragma once

#include <cstddef>
#include <string>

namespace telmar::desktop {

// Asks for a PIN over the host's window, the entry masked. 1 with the PIN
// in `pin` when the holder confirms with OK or Enter; 0 when refused (Cancel,
// Esc, the close box) or when the PIN does not fit in size - 1 bytes. Needs
// an application.
int RunPinWindow(const std::string& prompt, char* pin, std::size_t size);

}  // namespace telmar::desktop
