#pragma once

#include "publish/command.hpp"

namespace brimhold::publish {

// verify --key HEX [--now SECONDS | --no-clock] ENVELOPE: reads the envelope exactly as the
// launcher does (minimum sequence 0; the system clock unless told otherwise).
Command add_verify_command(CLI::App& app);

}  // namespace brimhold::publish
