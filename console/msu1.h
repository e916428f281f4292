// console/msu1.h — the MSU-1 device at $2000-$2007.
#pragma once

#include "console/types.h"

bool msu1_is_active();
u8 msu1_read(u16 address);
void msu1_write(u16 address, u8 value);
// Reads VANTOR_MSU1 at runtime start; the device stays disabled without a pack.
void msu1_init_from_env();
