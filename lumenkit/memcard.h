// lumenkit/memcard.h — blank PlayStation memory-card images.
#pragma once

constexpr int kLmkMemcardSize = 131072;  // 16 blocks of 8192 bytes, 1024 frames of 128

// Fills buffer (at least kLmkMemcardSize bytes) with a formatted, empty card.
void lmk_memcard_format(unsigned char* buffer);
// Writes a blank card to a new file (never over an existing one): 0 on
// success, -1 on failure, in which case no partial card is left behind.
int lmk_memcard_create(const char* path);
