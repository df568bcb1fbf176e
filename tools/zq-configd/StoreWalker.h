#pragma once
#include <string>
#include <vector>

#include "ConfigVersion.h"
#include "StoreLimits.h"

namespace zq::configd {

// What walking a module's folder found.
struct WalkResult {
    enum class Status {
        Ok,
        NoFolder,     // DIR/<module> is not there
        Link,         // a symbolic link, the folder itself included
        NotRegular,   // a device, socket or pipe
        NameTooLong,  // a name over 259 bytes relative to the module's folder
        TooMany,      // more files than --max-files
        TooBig,       // more bytes than --max-bytes
        Unreadable,   // an error of the file system
    };
    Status status = Status::Ok;
    std::string detail;             // the name concerned, or the system's text
    std::vector<ConfigFile> files;  // when Ok: sorted by name, with content and hash
};

const char* StatusText(WalkResult::Status status);

// Reads the regular files under <root>/<folder>, never following a
// symbolic link: each step is opened relative to its folder with
// O_NOFOLLOW, so a link swapped in during the walk is refused as well.
class StoreWalker {
public:
    explicit StoreWalker(StoreLimits limits) : m_limits(limits) {}

    WalkResult Walk(int rootFd, const std::string& folder) const;

private:
    bool WalkFolder(int dirFd, const std::string& prefix, int depth, WalkResult& out, uint64_t& bytes) const;
    bool ReadFile(int dirFd, const char* leaf, const std::string& name, WalkResult& out, uint64_t& bytes) const;

    StoreLimits m_limits;
};

}  // namespace zq::configd
