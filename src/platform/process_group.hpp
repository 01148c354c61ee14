#pragma once

namespace brimhold::platform {

// Ends at once every process of the group that the child `leader_id` leads: a child started
// with `new_session`, together with whatever it started in turn. Nothing happens when that
// group no longer exists.
void end_process_group(int leader_id);

}  // namespace brimhold::platform
