// A loopback port for a test server of its own.
#pragma once

namespace telmar_test {

// A loopback port nobody listens on now (other servers run on this machine).
int FreeLoopbackPort();

}  // namespace telmar_test
