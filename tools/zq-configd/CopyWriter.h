#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ConfigVersion.h"

namespace zq::configd {

// Makes a module's folder under the root equal to a version, so that the
// module sees the old files or the new ones, never a mix, also when the
// process is killed: the new tree is written and synced in a staging folder
// beside it (".stage-<module>"), then the two are exchanged in one rename
// (renameat2 RENAME_EXCHANGE). What is left of a staging folder after a
// crash is the unfinished new tree or the whole old one; either is removed
// at start (RemoveLeftovers).
class CopyWriter {
public:
    enum class Result { Done, NoSpace, Failed };
    // write(2) as the writer calls it: the seam through which tests fill
    // the disk.
    using WriteFn = std::function<ssize_t(int fd, const void* data, size_t size)>;

    CopyWriter(int rootFd, WriteFn write);

    // Writes the version's files into the staging folder and syncs them.
    // On failure the staging folder is gone again.
    Result Stage(const ConfigVersion& version, std::string& error);
    // Puts the staged tree in place of the module's folder (creating it
    // when there was none) and syncs the root. The old tree is then the
    // staging folder: SwapBack undoes, Discard removes it.
    // `exchanged` tells whether there was a folder to exchange with.
    Result Swap(uint16_t module, bool& exchanged, std::string& error);
    Result SwapBack(uint16_t module, bool exchanged, std::string& error);
    void Discard(uint16_t module);

    // Removes every staging folder a crash may have left.
    void RemoveLeftovers();

    static std::string StageName(uint16_t module) { return ".stage-" + std::to_string(module); }

private:
    Result WriteFile(int stageFd, const ConfigFile& file, std::string& error);
    Result Fail(int error, const std::string& what, std::string& text) const;

    int m_root;
    WriteFn m_write;
};

}  // namespace zq::configd
