// console/msu1.cpp — the MSU-1 device; it stays disabled until a pack is
// configured.
#include "console/msu1.h"

bool msu1_is_active() { return false; }
u8 msu1_read(u16) { return 0; }
void msu1_write(u16, u8) {}
void msu1_init_from_env() {}
