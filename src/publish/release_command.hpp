#pragma once

#include "publish/command.hpp"

namespace brimhold::publish {

// release --key KEYFILE --version V --sequence N --game-dir DIR [--patch-from OLDVERSION=OLDDIR]...
//         [--valid-days D] [--protocol-version P] --out CONTENT_ROOT
// Builds the full package, its signature file and one patch per older version, signs the
// release and publishes it into the content tree under CONTENT_ROOT.
Command add_release_command(CLI::App& app);

}  // namespace brimhold::publish
