// The walk over a module's folder: what it takes, and each way it refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ConfigName.h"
#include "Sha256.h"
#include "StoreWalker.h"
#include "support/TempDir.h"

namespace zq::configd {
namespace {

namespace fs = std::filesystem;
using Status = WalkResult::Status;

// Each test gets a fresh temporary folder opened as a directory descriptor; Run walks its
// subfolder "7" through that descriptor with default limits unless given others, so result names
// are relative to "7".
class Walk : public ::testing::Test {
protected:
    void SetUp() override { m_root = ::open(m_dir.Path().c_str(), O_RDONLY | O_DIRECTORY); }
    void TearDown() override { ::close(m_root); }
    WalkResult Run(StoreLimits limits = {}) { return StoreWalker(limits).Walk(m_root, "7"); }

    test::TempDir m_dir;
    int m_root = -1;
};

// Names sort bytewise, so "a.conf" comes before "a/deep/x.xml" because '.' (0x2E) is below '/'
// (0x2F); the empty subfolder adds no entry, leaving three files.
TEST_F(Walk, TakesRegularFilesOfSubfoldersSortedWithTheirHashes) {
    m_dir.Write("7/b.conf", "bee");
    m_dir.Write("7/a/deep/x.xml", "<x/>");
    m_dir.Write("7/a.conf", "");
    fs::create_directories(m_dir.Path() / "7/empty");
    const WalkResult r = Run();
    ASSERT_EQ(r.status, Status::Ok) << r.detail;
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files[0].name, "a.conf");
    EXPECT_EQ(r.files[1].name, "a/deep/x.xml");
    EXPECT_EQ(r.files[2].name, "b.conf");
    EXPECT_EQ(r.files[2].content, "bee");
    // SHA-256 of "" and of "bee", as sha256sum prints them.
    EXPECT_EQ(r.files[0].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The hash of "bee" is checked against Sha256Hex, while the empty file's hash above is pinned
    // to a fixed text.
    EXPECT_EQ(r.files[2].sha256, Sha256Hex("bee"));
}

// Each case builds its own folder and descriptor, so no case sees another's files, and every
// refusal must also leave files empty rather than a partial list.
TEST_F(Walk, RefusesWhatCannotBeAConfiguration) {
    struct Case {
        const char* what;
        std::function<void(const test::TempDir&)> make;
        StoreLimits limits;
        Status expected;
    };
    // With the 10-byte prefix "123456789/", these 250 bytes make a relative name of 260, one past
    // the 259 that TakesExactlyTheLimits accepts.
    const std::string longName(250, 'n');
    const Case cases[] = {
        {"no folder", [](const test::TempDir&) {}, {}, Status::NoFolder},
        {"the folder is a link", [](const test::TempDir& d) {
             d.Write("real/a", "a");
             // The link points at a real folder holding a regular file, so only the link itself
             // can cause the refusal.
             fs::create_directory_symlink(d.Path() / "real", d.Path() / "7");
         }, {}, Status::Link},
        {"a file is a link", [](const test::TempDir& d) {
             d.Write("7/a", "a");
             fs::create_symlink("/etc/passwd", d.Path() / "7/passwd");
         }, {}, Status::Link},
        {"a subfolder is a link", [](const test::TempDir& d) {
             d.Write("7/a", "a");
             // Links are refused inside the tree as well as at its top, whether they name a file
             // or a folder.
             fs::create_directory_symlink("/etc", d.Path() / "7/etc");
         }, {}, Status::Link},
        {"a pipe", [](const test::TempDir& d) {
             // The regular file beside the pipe shows that one special entry is enough to refuse
             // the whole folder.
             d.Write("7/a", "a");
             ::mkfifo((d.Path() / "7/fifo").c_str(), 0600);
         }, {}, Status::NotRegular},
        {"a name of 260 bytes", [longName](const test::TempDir& d) { d.Write("7/123456789/" + longName, "x"); }, {},
         Status::NameTooLong},
        {"one file more than allowed", [](const test::TempDir& d) {
             // These cases read limits as {file count, total bytes}: four files against a count of
             // 3.
             for (int i = 0; i < 4; ++i) d.Write("7/f" + std::to_string(i), "x");
         }, {3, 1000}, Status::TooMany},
        {"one byte more than allowed", [](const test::TempDir& d) {
             // Five plus five bytes make 10, one more than the limit of 9.
             d.Write("7/a", "12345");
             d.Write("7/b", "67890");
         }, {10, 9}, Status::TooBig},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        c.make(dir);
        const int root = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
        const WalkResult r = StoreWalker(c.limits).Walk(root, "7");
        ::close(root);
        EXPECT_EQ(r.status, c.expected) << c.what << ": " << StatusText(r.status) << " " << r.detail;
        EXPECT_TRUE(r.files.empty()) << c.what;
    }
}

// Three files, 5 + 5 + 0 = 10 bytes and a 10 + 249 = 259-byte name meet every limit exactly, so
// each bound is inclusive.
TEST_F(Walk, TakesExactlyTheLimits) {
    m_dir.Write("7/a", "12345");
    m_dir.Write("7/b", "67890");
    m_dir.Write("7/123456789/" + std::string(249, 'n'), "");  // 259 bytes
    EXPECT_EQ(Run({3, 10}).status, Status::Ok);
}

// Valid names are relative, with no empty, "." or ".." parts; dots inside a part are fine, and 259
// bytes is the longest.
TEST(ConfigName, AcceptsOnlyNamesInsideTheModulesFolder) {
    for (const char* good : {"a", "a/b.conf", "..a", "a..", ".hidden/x"}) EXPECT_TRUE(IsValidConfigName(good)) << good;
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/./b", "a//b", "a/", ".", ".."})
        EXPECT_FALSE(IsValidConfigName(bad)) << bad;
    EXPECT_TRUE(IsValidConfigName(std::string(259, 'x')));
    EXPECT_FALSE(IsValidConfigName(std::string(260, 'x')));
    // The explicit length keeps the NUL inside the string, which would otherwise end after "a".
    EXPECT_FALSE(IsValidConfigName(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace zq::configd
