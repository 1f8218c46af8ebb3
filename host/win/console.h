#pragma once

namespace bw::host {

// A GUI program has no console. Started from one, it writes to that; under a debugger without one
// it opens its own so that the output is seen.
void attachConsole();

}  // namespace bw::host
