#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zq::platform {

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::FILE* OpenRegularFile(const std::string& path, const char* mode) {
    // Not blocking: opening a pipe must not wait for a writer. The flag does
    // nothing to the reads of a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return file;
}

bool AppendToFile(const std::string& path, std::string_view text, bool truncateFirst) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncateFirst ? O_TRUNC : 0);
    // 0666 less the umask, as fopen makes files: a shared log folder can then
    // give its group write access through a default ACL.
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

}  // namespace zq::platform
