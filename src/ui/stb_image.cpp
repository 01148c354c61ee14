// stb's PNG reader, compiled once for the Windows build (the Linux build links Debian's libstb).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
