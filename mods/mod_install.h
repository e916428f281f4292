// mods/mod_install.h — installing a ".snesmod" archive into the package store.
#pragma once

#include <filesystem>
#include <string>

#include "base/types.h"

// Checks the archive, unpacks it into a fresh "<mods>/.staging-<n>" folder,
// validates its manifest and publishes the folder as
// "<mods>/packages/<id>/<version>" with one rename. On success id and version
// hold the manifest's; on failure error (when given) holds one message, the
// staging folder is gone and the store is as it was. With replace off an
// installed version is never overwritten. The store is not rescanned here.
bool mod_install_archive(const std::filesystem::path& mods_dir, const std::filesystem::path& archive,
                         std::string& id, std::string& version, std::string* error, bool replace);

// False for a version text that cannot be one folder name under the package
// folder: ".", "..", a slash, a backslash, a colon or a control byte.
bool mod_version_is_folder_name(const std::string& version);

// The count that names a staging folder: the steady clock's, in its native
// unit. Tests put a fixed one in to meet a leftover folder of the same name.
extern u64 (*g_mod_staging_clock)();
