#pragma once

namespace brimhold::ui::testing {

// Milliseconds since this process was started, by the system's record of its start.
long long milliseconds_since_process_start();

}  // namespace brimhold::ui::testing
