/*
 * Publishes the listening port in a file by writing it to a sibling .tmp file and renaming that
 * over the target.
 */
#include "PortFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/UniqueFd.h"

namespace zq::proxy {

int WritePortFile(const std::string& path, uint16_t port) {
    const std::string temp = path + ".tmp";
    char text[16];
    const int len = std::snprintf(text, sizeof text, "%u\n", port);
    {
        platform::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd.Valid()) return errno;
        if (::write(fd.Get(), text, static_cast<size_t>(len)) != len) {
            // A short write may leave errno at zero, so EIO is returned instead to keep the result
            // nonzero.
            const int error = errno != 0 ? errno : EIO;
            ::unlink(temp.c_str());
            return error;
        }
    }
    // The descriptor was closed at the end of the block above, so the file renamed into place is
    // complete.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return error;
    }
    return 0;
}

}  // namespace zq::proxy
