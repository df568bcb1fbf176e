/*
 * Walks a module's folder depth first and collects each regular file's name, content and SHA-256,
 * failing the whole walk at the first link, special file, overlong name, limit overrun or system
 * error. WalkFolder reads and sorts each folder's entries and recurses through openat, and
 * ReadFile checks the file count and byte budget before and while reading. The byte total is
 * passed by reference through every level, so the limits cover the whole module, not one folder.
 */
#include "StoreWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <cerrno>
#include <cstring>

#include "ConfigName.h"
#include "Sha256.h"
#include "platform/UniqueFd.h"

namespace zq::configd {

using platform::UniqueFd;

namespace {
// Names are at most 259 bytes, so deeper nesting cannot hold a file.
constexpr int kMaxDepth = 130;

// Records the failure and returns false, so callers can write return Fail(...).
bool Fail(WalkResult& out, WalkResult::Status status, std::string detail) {
    out.status = status;
    out.detail = std::move(detail);
    return false;
}

std::string ErrnoText(const std::string& name, int error) { return name + ": " + std::strerror(error); }
}  // namespace

const char* StatusText(WalkResult::Status status) {
    switch (status) {
        case WalkResult::Status::Ok: return "ok";
        case WalkResult::Status::NoFolder: return "no folder";
        case WalkResult::Status::Link: return "symbolic link";
        case WalkResult::Status::NotRegular: return "not a regular file";
        case WalkResult::Status::NameTooLong: return "name over 259 bytes";
        case WalkResult::Status::TooMany: return "too many files";
        case WalkResult::Status::TooBig: return "too many bytes";
        case WalkResult::Status::Unreadable: return "unreadable";
    }
    return "unknown";
}

WalkResult StoreWalker::Walk(int rootFd, const std::string& folder) const {
    WalkResult out;
    UniqueFd dir(::openat(rootFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0) {
        const int error = errno;
        if (error == ENOENT) Fail(out, WalkResult::Status::NoFolder, folder);
        else if (error == ELOOP || error == ENOTDIR) {
            // O_DIRECTORY with O_NOFOLLOW refuses a link as "not a folder".
            struct stat st {};
            // A failed fstatat here is reported as NotRegular, the same as a plain file at the
            // folder's name.
            const bool link = ::fstatat(rootFd, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            Fail(out, link ? WalkResult::Status::Link : WalkResult::Status::NotRegular, folder);
        }
        else Fail(out, WalkResult::Status::Unreadable, ErrnoText(folder, error));
        return out;
    }
    uint64_t bytes = 0;
    // The descriptor is released because WalkFolder owns it from here, closing it through
    // closedir, or with close when fdopendir fails.
    if (!WalkFolder(dir.Release(), "", 0, out, bytes)) {
        // A partial list is dropped, so a failed walk never yields only some of the files.
        out.files.clear();
        return out;
    }
    // Sorting each folder's leaves is not enough: with "a/x" and "a-b" the walk yields "a/x"
    // first, yet '-' sorts before '/', so the full names need sorting again.
    std::sort(out.files.begin(), out.files.end(), [](const ConfigFile& a, const ConfigFile& b) { return a.name < b.name; });
    return out;
}

// Takes ownership of `dirFd`.
bool StoreWalker::WalkFolder(int dirFd, const std::string& prefix, int depth, WalkResult& out, uint64_t& bytes) const {
    DIR* stream = ::fdopendir(dirFd);
    if (stream == nullptr) {
        ::close(dirFd);
        return Fail(out, WalkResult::Status::Unreadable, ErrnoText(prefix.empty() ? "." : prefix, errno));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, &::closedir);
    std::vector<std::string> names;
    // A null from readdir means either the end or an error, told apart only by errno, so errno is
    // cleared first.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string leaf = entry->d_name;
        if (leaf != "." && leaf != "..") names.push_back(leaf);
    }
    if (errno != 0) return Fail(out, WalkResult::Status::Unreadable, ErrnoText(prefix, errno));
    // Sorted leaves make the order of the walk, and so which limit trips first and the name
    // reported, the same on every run.
    std::sort(names.begin(), names.end());

    for (const std::string& leaf : names) {
        const std::string name = prefix + leaf;
        // The whole relative path, prefix included, is checked against kMaxConfigNameBytes; the
        // detail keeps only its first 64 bytes.
        if (name.size() > kMaxConfigNameBytes) return Fail(out, WalkResult::Status::NameTooLong, name.substr(0, 64) + "...");
        struct stat st {};
        if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Fail(out, WalkResult::Status::Unreadable, ErrnoText(name, errno));
        if (S_ISLNK(st.st_mode)) return Fail(out, WalkResult::Status::Link, name);
        if (S_ISDIR(st.st_mode)) {
            // Each level holds an open descriptor, so depth is capped; past it even an empty
            // folder fails as NameTooLong.
            if (depth >= kMaxDepth) return Fail(out, WalkResult::Status::NameTooLong, name.substr(0, 64) + "...");
            const int sub = ::openat(dirFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // ELOOP here means a link took the folder's place after fstatat.
            if (sub < 0) return Fail(out, errno == ELOOP ? WalkResult::Status::Link : WalkResult::Status::Unreadable,
                                     ErrnoText(name, errno));
            if (!WalkFolder(sub, name + "/", depth + 1, out, bytes)) return false;
            continue;
        }
        if (!S_ISREG(st.st_mode)) return Fail(out, WalkResult::Status::NotRegular, name);
        if (!ReadFile(dirFd, leaf.c_str(), name, out, bytes)) return false;
    }
    return true;
}

bool StoreWalker::ReadFile(int dirFd, const char* leaf, const std::string& name, WalkResult& out, uint64_t& bytes) const {
    // Checked before opening, so the (maxFiles+1)th file fails as TooMany.
    if (out.files.size() >= m_limits.maxFiles) return Fail(out, WalkResult::Status::TooMany, name);
    // O_NONBLOCK: a pipe put there after the check must not hold the walk.
    UniqueFd file(::openat(dirFd, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) return Fail(out, errno == ELOOP ? WalkResult::Status::Link : WalkResult::Status::Unreadable,
                                    ErrnoText(name, errno));
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) return Fail(out, WalkResult::Status::Unreadable, ErrnoText(name, errno));
    // Checked again on the open descriptor, since the name may now point at something other than
    // what fstatat saw.
    if (!S_ISREG(st.st_mode)) return Fail(out, WalkResult::Status::NotRegular, name);
    // bytes never exceeds maxBytes, so this cannot wrap: with a 16 MiB limit and 15 MiB used, left
    // is 1 MiB.
    const uint64_t left = m_limits.maxBytes - bytes;
    if (static_cast<uint64_t>(st.st_size) > left) return Fail(out, WalkResult::Status::TooBig, name);

    // Read to the end, not to the size seen: a file that grows is still
    // bounded by the limit.
    std::string content;
    content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(out, WalkResult::Status::Unreadable, ErrnoText(name, errno));
        }
        if (n == 0) break;
        if (content.size() + static_cast<size_t>(n) > left) return Fail(out, WalkResult::Status::TooBig, name);
        content.append(buffer, static_cast<size_t>(n));
    }
    bytes += content.size();
    ConfigFile f;
    f.name = name;
    f.sha256 = Sha256Hex(content);
    f.content = std::move(content);
    out.files.push_back(std::move(f));
    return true;
}

}  // namespace zq::configd
