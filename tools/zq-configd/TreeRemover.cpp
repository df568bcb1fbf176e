/*
 * Deletes a directory tree relative to an open folder descriptor, depth first. Each entry is first
 * tried as a plain unlink and is opened as a directory only when unlinkat refuses it.
 */
#include "TreeRemover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace zq::configd {

namespace {
bool RemoveAt(int dirFd, const std::string& name, int depth, std::string& error) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    // Without AT_REMOVEDIR, unlinkat refuses a directory with EISDIR or EPERM, so only those
    // errors lead to descending. Any other error ends the whole walk.
    if (errno != EISDIR && errno != EPERM) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    if (depth > 200) {
        error = name + ": nested too deep";
        return false;
    }
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        ::close(fd);
        error = name + ": " + std::strerror(errno);
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, &::closedir);
    // All names are collected before any removal, so deleting entries does not disturb the readdir
    // walk.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(stream)) {
        const std::string leaf = e->d_name;
        if (leaf != "." && leaf != "..") names.push_back(leaf);
    }
    for (const std::string& leaf : names)
        if (!RemoveAt(::dirfd(stream), leaf, depth + 1, error)) return false;
    // The stream and its descriptor are closed before the now-empty directory itself is removed.
    closer.reset();
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
}  // namespace

bool RemoveTree(int dirFd, const std::string& name, std::string& error) { return RemoveAt(dirFd, name, 0, error); }

}  // namespace zq::configd
