#pragma once

#include "publish/command.hpp"

namespace brimhold::publish {

// sign --key KEYFILE PAYLOAD --out ENVELOPE: signs the payload file's exact bytes and writes the
// release envelope.
Command add_sign_command(CLI::App& app);

}  // namespace brimhold::publish
