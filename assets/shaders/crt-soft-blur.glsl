#version 330
// crt-soft, first pass: each pixel takes a little of its left and right
// neighbours, as the limited bandwidth of a television signal does.
#pragma parameter BLUR_AMOUNT "Horizontal softness" 0.25 0.0 0.5 0.05

#if defined(VERTEX)
#include "crt-soft-vertex.inc"

#elif defined(FRAGMENT)
in vec2 uv;
out vec4 FragColor;
uniform sampler2D Texture;
uniform vec2 TextureSize;
#ifdef PARAMETER_UNIFORM
uniform float BLUR_AMOUNT;
#else
#define BLUR_AMOUNT 0.25
#endif

void main() {
  vec2 step = vec2(1.0 / TextureSize.x, 0.0);
  vec3 centre = texture(Texture, uv).rgb;
  vec3 sides = 0.5 * (texture(Texture, uv - step).rgb + texture(Texture, uv + step).rgb);
  FragColor = vec4(mix(centre, sides, BLUR_AMOUNT), 1.0);
}
#endif
