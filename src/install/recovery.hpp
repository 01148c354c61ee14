#pragma once

#include "context/launcher_context.hpp"
#include "storage/digest_memo.hpp"
#include "support/error.hpp"

namespace brimhold {

// Completes a committed update that an earlier run left unfinished: when the journal says
// `promoting`, the verified staged tree replaces `current` (the old tree waits in `previous`
// until the new one is in place), `install.json` is rewritten and `previous`, `staging` and the
// journal are removed. Every step can be repeated after a crash at any point. Without a journal,
// or with one still staging, nothing changes. Runs under the operation lock. The trees are
// checked against their releases through `memo` when one is given: files the same operation
// verified and that are unchanged since are not read again.
Status recover_installation(const LauncherContext& context, DigestMemo* memo = nullptr);

}  // namespace brimhold
