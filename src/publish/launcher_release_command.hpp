#pragma once

#include "publish/command.hpp"

namespace brimhold::publish {

// launcher-release --key KEYFILE --version V --sequence N --windows-setup FILE
//                  [--linux-archive FILE] [--linux-package FILE] [--valid-days D] --out ROOT:
// copies the launcher's files into downloads/launcher-update/<V>/ of the content tree and
// signs the launcher release record naming their sizes and digests into
// downloads/launcher-update.json.
Command add_launcher_release_command(CLI::App& app);

}  // namespace brimhold::publish
