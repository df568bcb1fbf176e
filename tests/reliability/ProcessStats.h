#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zq::test {

// What this process holds right now, read from /proc.
struct ProcessStats {
    size_t threads = 0;
    size_t descriptors = 0;
    uint64_t rssBytes = 0;

    static ProcessStats Now() {
        ProcessStats s;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            ++s.threads;
        // The directory listing itself holds one descriptor while it runs.
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            ++s.descriptors;
        if (s.descriptors > 0) --s.descriptors;
        std::ifstream statm("/proc/self/statm");
        uint64_t size = 0, resident = 0;
        statm >> size >> resident;
        s.rssBytes = resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        return s;
    }
};

// What each open descriptor points at, for a message when a count differs.
inline std::string DescribeDescriptors() {
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        out += it->path().filename().string() + " -> " + std::filesystem::read_symlink(it->path(), ec).string() + "\n";
    }
    return out;
}

// A number from the environment, for the long forms of the tests.
inline long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != nullptr && *end == '\0' && value > 0 ? value : fallback;
}

// Sanitizer builds keep freed memory aside and map shadow memory, so their
// resident size says nothing about leaks; their own leak check does.
constexpr bool kPlainBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    false;
#else
    true;
#endif
#else
    true;
#endif

}  // namespace zq::test
