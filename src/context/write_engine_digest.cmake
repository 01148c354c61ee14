# cmake -DOUTPUT=<source> [-DENGINE=<engine executable>] -P write_engine_digest.cmake
#
# Writes the source that defines UPDATE_ENGINE_SHA256_HEX: the SHA-256 of ENGINE, or 64 zeros
# (a digest no engine file has) when no engine is built. The file is rewritten only when the
# value changes, so an engine rebuilt with the same bytes recompiles nothing.
if(NOT OUTPUT)
  message(FATAL_ERROR "OUTPUT is required")
endif()
if(ENGINE)
  file(SHA256 "${ENGINE}" digest)
else()
  string(REPEAT "0" 64 digest)
endif()
set(content "// Written by the build: the SHA-256 of the update engine built with this launcher.
#include \"context/engine_digest.hpp\"

namespace brimhold {

const std::string_view UPDATE_ENGINE_SHA256_HEX = \"${digest}\";

}  // namespace brimhold
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" existing)
  if(existing STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
