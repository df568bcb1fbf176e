/*
 * Writes a module's configuration version under a root folder held open as m_root, in two steps:
 * Stage builds a complete copy in a staging folder and syncs every file and folder, then Swap
 * renames it into the module's folder, exchanging it with the old copy when one exists. SwapBack
 * reverses a swap, Discard removes a staging folder, and RemoveLeftovers removes root entries
 * whose names start with ".stage-". Every path is opened relative to m_root or the staging folder,
 * and file data goes through m_write.
 */
#include "CopyWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "TreeRemover.h"
#include "platform/UniqueFd.h"

namespace zq::configd {

using platform::UniqueFd;

namespace {
// Both disk-full and quota-exceeded count as no space.
bool IsNoSpace(int error) { return error == ENOSPC || error == EDQUOT; }
}  // namespace

// An empty WriteFn is replaced by plain write(2), so m_write is always callable.
CopyWriter::CopyWriter(int rootFd, WriteFn write) : m_root(rootFd), m_write(std::move(write)) {
    if (!m_write) m_write = [](int fd, const void* data, size_t size) { return ::write(fd, data, size); };
}

CopyWriter::Result CopyWriter::Fail(int error, const std::string& what, std::string& text) const {
    text = what + ": " + std::strerror(error);
    return IsNoSpace(error) ? Result::NoSpace : Result::Failed;
}

// An earlier staging folder of the module is removed first so nothing from it mixes into this
// copy; on any failure the partial stage is removed again before returning.
CopyWriter::Result CopyWriter::Stage(const ConfigVersion& version, std::string& error) {
    const std::string stage = StageName(version.module);
    std::string ignored;
    RemoveTree(m_root, stage, ignored);
    if (::mkdirat(m_root, stage.c_str(), 0755) != 0) return Fail(errno, stage, error);
    Result result = Result::Done;
    {
        UniqueFd stageFd(::openat(m_root, stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (stageFd.Get() < 0) {
            result = Fail(errno, stage, error);
        } else {
            std::set<std::string> folders;
            for (const ConfigFile& f : version.files) {
                // Collects each file's ancestor folders: "a/b/c.conf" adds "a" and "a/b". The set
                // drops duplicates and sorts, so a parent comes before its children.
                for (size_t slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', slash + 1))
                    folders.insert(f.name.substr(0, slash));
                // After a failure the loop still gathers folders but writes nothing more, and the
                // first error's text is kept.
                if (result == Result::Done) result = WriteFile(stageFd.Get(), f, error);
            }
            // Deepest first, so each folder's own entry is synced after its content's.
            for (auto it = folders.rbegin(); result == Result::Done && it != folders.rend(); ++it) {
                UniqueFd folder(::openat(stageFd.Get(), it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (folder.Get() < 0 || ::fsync(folder.Get()) != 0) result = Fail(errno, *it, error);
            }
            // The stage folder is synced last, making its top-level entries durable.
            if (result == Result::Done && ::fsync(stageFd.Get()) != 0) result = Fail(errno, stage, error);
        }
    }
    if (result != Result::Done) Discard(version.module);
    return result;
}

// Parent folders are made from the top down; EEXIST is expected for a folder an earlier file
// already needed.
CopyWriter::Result CopyWriter::WriteFile(int stageFd, const ConfigFile& file, std::string& error) {
    // Folders on the way; names were checked (no "..", no empty part).
    for (size_t slash = file.name.find('/'); slash != std::string::npos; slash = file.name.find('/', slash + 1)) {
        const std::string folder = file.name.substr(0, slash);
        if (::mkdirat(stageFd, folder.c_str(), 0755) != 0 && errno != EEXIST) return Fail(errno, folder, error);
    }
    // O_EXCL fails on a name already written in this stage, and O_NOFOLLOW refuses a symlink as
    // the last component.
    UniqueFd fd(::openat(stageFd, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.Get() < 0) return Fail(errno, file.name, error);
    size_t done = 0;
    // Loops because write may take fewer bytes than asked; EINTR retries the same chunk, and a
    // write of 0 bytes is treated as no space so the loop cannot spin.
    while (done < file.content.size()) {
        const ssize_t n = m_write(fd.Get(), file.content.data() + done, file.content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno, file.name, error);
        }
        if (n == 0) return Fail(ENOSPC, file.name, error);
        done += static_cast<size_t>(n);
    }
    // Each file is synced before it counts as written; Stage syncs the folder entries afterwards.
    if (::fsync(fd.Get()) != 0) return Fail(errno, file.name, error);
    return Result::Done;
}

// Example: with folder "7" present, RENAME_EXCHANGE swaps it with the stage, leaving the old copy
// under the stage name for SwapBack or Discard; without it, RENAME_NOREPLACE moves the stage in
// and fails if the folder has appeared meanwhile. `exchanged` tells SwapBack which way to undo.
CopyWriter::Result CopyWriter::Swap(uint16_t module, bool& exchanged, std::string& error) {
    const std::string stage = StageName(module);
    const std::string folder = std::to_string(module);
    struct stat st {};
    exchanged = ::fstatat(m_root, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const unsigned flags = exchanged ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(m_root, stage.c_str(), m_root, folder.c_str(), flags) != 0) return Fail(errno, folder, error);
    // Syncing the root makes the rename durable.
    if (::fsync(m_root) != 0) return Fail(errno, "root folder", error);
    return Result::Done;
}

// Undoes Swap: after an exchange the old copy returns to the module's folder and the new one goes
// back under the stage name; otherwise the new folder moves back to the stage name. The root
// sync's result is ignored.
CopyWriter::Result CopyWriter::SwapBack(uint16_t module, bool exchanged, std::string& error) {
    const std::string stage = StageName(module);
    const std::string folder = std::to_string(module);
    const unsigned flags = exchanged ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(m_root, folder.c_str(), m_root, stage.c_str(), flags) != 0) return Fail(errno, folder, error);
    ::fsync(m_root);
    return Result::Done;
}

void CopyWriter::Discard(uint16_t module) {
    std::string ignored;
    RemoveTree(m_root, StageName(module), ignored);
}

void CopyWriter::RemoveLeftovers() {
    // A fresh descriptor because fdopendir takes ownership of it and closedir closes it; it is
    // closed by hand only when fdopendir fails.
    const int fd = ::openat(m_root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        ::close(fd);
        return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, &::closedir);
    std::vector<std::string> leftovers;
    // Names are collected first and removed after, so the folder is not changed while it is being
    // read.
    while (const dirent* e = ::readdir(stream))
        if (std::strncmp(e->d_name, ".stage-", 7) == 0) leftovers.emplace_back(e->d_name);
    std::string ignored;
    for (const std::string& name : leftovers) RemoveTree(m_root, name, ignored);
    // The root is synced only when something was removed.
    if (!leftovers.empty()) ::fsync(m_root);
}

}  // namespace zq::configd
