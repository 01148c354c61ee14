#pragma once

#include "publish/command.hpp"

namespace brimhold::publish {

// keygen --out DIR: a new publisher key pair in DIR/publisher.key and DIR/publisher.pub.
Command add_keygen_command(CLI::App& app);

}  // namespace brimhold::publish
