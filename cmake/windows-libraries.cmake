# The libraries of the Windows build, from the folder scripts/windows-libraries made, under the
# same target names the Linux build finds on the system.

set(libraries ${BRIMHOLD_WINDOWS_LIBRARIES})

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED CONFIG)
find_package(glfw3 3.3 REQUIRED CONFIG)
find_package(GTest REQUIRED CONFIG)

# imported_static(TARGET LIBRARY [DEFINES ...] [LINKS ...])
function(imported_static target library)
  cmake_parse_arguments(ARG "" "" "DEFINES;LINKS" ${ARGN})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${libraries}/lib/${library}
    INTERFACE_INCLUDE_DIRECTORIES ${libraries}/include
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINKS}")
endfunction()

imported_static(PkgConfig::SODIUM libsodium.a DEFINES SODIUM_STATIC)
imported_static(PkgConfig::ZSTD libzstd.a)
imported_static(PkgConfig::IMGUI libimgui.a)
set_property(TARGET PkgConfig::IMGUI PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${libraries}/include/imgui)
set(IMGUI_BACKENDS_DIR ${libraries}/share/imgui/backends
    CACHE PATH "Folder holding imgui_impl_glfw.cpp and imgui_impl_opengl3.cpp")
set(IMGUI_BACKENDS_INCLUDE_DIR ${libraries}/include/imgui/backends)

# Header-only libraries.
# header_only(TARGET [DEFINES ...])
function(header_only target)
  cmake_parse_arguments(ARG "" "" "DEFINES" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${libraries}/include
                                             INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()
header_only(nlohmann_json::nlohmann_json)
header_only(fmt::fmt DEFINES FMT_HEADER_ONLY=1)
header_only(CLI11::CLI11)
