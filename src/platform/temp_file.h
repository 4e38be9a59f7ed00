// Scratch files beside the file they serve, under names no other file has.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace yr {

// Creates a new empty file in the folder of near_path whose name is prefix
// followed by six characters chosen to make it unique, and opens it for
// reading and writing through the Env in use. *path receives its path text in
// the form near_path has (Windows or POSIX), ready for Env::Delete. nullptr
// when the folder does not exist or no file can be made there.
std::unique_ptr<File> CreateTempFileBeside(const char *near_path, const char *prefix,
                                           std::string *path);

}  // namespace yr
