#version 330
// crt-soft, second pass: draws the softened picture into the window and
// darkens the space between the picture's lines, brightening the rest a
// little so the whole keeps its level.
#pragma parameter SCANLINE_STRENGTH "Scanline darkness" 0.35 0.0 1.0 0.05
#pragma parameter BRIGHTNESS "Brightness" 1.1 0.5 1.5 0.05

#if defined(VERTEX)
#include "crt-soft-vertex.inc"

#elif defined(FRAGMENT)
in vec2 uv;
out vec4 FragColor;
uniform sampler2D Texture;
uniform vec2 InputSize;
#ifdef PARAMETER_UNIFORM
uniform float SCANLINE_STRENGTH;
uniform float BRIGHTNESS;
#else
#define SCANLINE_STRENGTH 0.35
#define BRIGHTNESS 1.1
#endif

void main() {
  vec3 colour = texture(Texture, uv).rgb;
  // 0 at the centre of a picture line, 1 at its edges.
  float distance = abs(fract(uv.y * InputSize.y) - 0.5) * 2.0;
  float shade = 1.0 - SCANLINE_STRENGTH * distance * distance;
  FragColor = vec4(clamp(colour * shade * BRIGHTNESS, 0.0, 1.0), 1.0);
}
#endif
