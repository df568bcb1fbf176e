#pragma once
#include <string>

namespace zq::configd {

// Removes `name` in the folder `dirFd` and everything under it, never
// following a symbolic link. False with the system's text on failure.
bool RemoveTree(int dirFd, const std::string& name, std::string& error);

}  // namespace zq::configd
