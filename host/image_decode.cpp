// host/image_decode.cpp — the one home of the stb_image decoder for the host
// (PNG, JPEG, TGA, BMP); callers include <stb_image.h> for its declarations.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
