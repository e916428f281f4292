// tests/support/stored_zip.h — a ZIP archive of stored (uncompressed)
// entries, for mod packages made by tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The archive of the (name, bytes) entries, in that order.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& files);
