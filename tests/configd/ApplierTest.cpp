// Applying a version on this host: the folder becomes the version or stays
// as it was, whatever fails while writing. The library is not started here,
// so no notice can go: an apply that writes ends with 4 for that reason.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "Applier.h"
#include "ConfigStore.h"
#include "CopyWriter.h"
#include "ModuleNotifier.h"
#include "ServiceLog.h"
#include "Sha256.h"
#include "StoreWalker.h"
#include "support/TempDir.h"

namespace zq::configd {
namespace {

namespace fs = std::filesystem;

ConfigVersion Version(std::map<std::string, std::string> files) {
    ConfigVersion v;
    v.module = 7;
    v.origin = "test";
    for (auto& [name, content] : files) v.files.push_back({name, Sha256Hex(content), content});
    return v;
}

class Apply : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.Path() / "root");
        m_root = ::open((m_dir.Path() / "root").c_str(), O_RDONLY | O_DIRECTORY);
        std::string error;
        ASSERT_TRUE(m_store.Open(m_dir.File("v.db"), error)) << error;
    }
    void TearDown() override { ::close(m_root); }

    // The module's folder as name -> content.
    std::map<std::string, std::string> Folder() {
        std::map<std::string, std::string> out;
        for (const ConfigFile& f : m_walker.Walk(m_root, "7").files) out[f.name] = f.content;
        return out;
    }
    bool Leftovers() { return fs::exists(m_dir.Path() / "root" / CopyWriter::StageName(7)); }

    test::TempDir m_dir;
    int m_root = -1;
    ConfigStore m_store;
    StoreWalker m_walker{StoreLimits{}};
    ServiceLog m_log;
    ModuleNotifier m_notifier;
    int m_failWith = 0;  // errno the write seam fails with once past 3 bytes; 0: never
};

TEST_F(Apply, NoSpaceLeavesTheFolderAndTheHistoryAsTheyWere) {
    size_t written = 0;
    CopyWriter writer(m_root, [&](int fd, const void* data, size_t size) -> ssize_t {
        if (m_failWith != 0 && written + size > 3) {
            errno = m_failWith;
            return -1;
        }
        written += size;
        return ::write(fd, data, size);
    });
    Applier applier(m_store, m_root, m_walker, writer, m_notifier, m_log);
    const std::map<std::string, std::string> v1 = {{"a.conf", "one"}, {"sub/b.conf", ""}};
    EXPECT_EQ(applier.Apply(Version(v1)), kSyncNotConfirmed);  // written and recorded; the notice cannot go
    EXPECT_EQ(Folder(), v1);
    ASSERT_TRUE(m_store.Latest(7, false));

    for (int error : {ENOSPC, EDQUOT}) {
        m_failWith = error;
        written = 0;
        EXPECT_EQ(applier.Apply(Version({{"a.conf", "one and more"}, {"c.conf", "c"}})), kSyncNoSpace) << error;
        EXPECT_EQ(Folder(), v1) << error;
        EXPECT_FALSE(Leftovers()) << error;
        EXPECT_EQ(m_store.Latest(7, false)->number, 1u) << error;
    }
    // Another failure of the disk is 4, and changes nothing either.
    m_failWith = EIO;
    written = 0;
    EXPECT_EQ(applier.Apply(Version({{"a.conf", "one and more"}})), kSyncNotConfirmed);
    EXPECT_EQ(Folder(), v1);
    EXPECT_EQ(m_store.History(7).size(), 1u);
}

// Versions from the cluster are numbered by it; one applied here alone
// while the cluster was out of reach takes the next local number. A cluster
// version that then comes with that number, or a lower one, is kept after
// it, and handing it again changes nothing.
TEST_F(Apply, AClusterVersionAfterALocalOneIsKeptAfterIt) {
    std::string error;
    ConfigVersion fromCluster = Version({{"a.conf", "5"}});
    fromCluster.number = 5;
    ASSERT_EQ(m_store.Record(fromCluster, error), ConfigStore::Saved::Recorded) << error;
    ConfigVersion alone = Version({{"a.conf", "alone"}});
    alone.timeMs = 1;
    ASSERT_EQ(m_store.Record(alone, error), ConfigStore::Saved::Recorded) << error;
    EXPECT_EQ(alone.number, 6u);

    for (uint64_t number : {6u, 4u}) {
        ConfigVersion later = Version({{"a.conf", "from the cluster " + std::to_string(number)}});
        later.number = number;
        later.timeMs = static_cast<int64_t>(number) * 10;
        ConfigVersion handed = later;
        ASSERT_EQ(m_store.Record(later, error), ConfigStore::Saved::Recorded) << number;
        EXPECT_EQ(m_store.Latest(7, true)->files.at(0).sha256, later.files.at(0).sha256) << number;
        EXPECT_EQ(m_store.Record(handed, error), ConfigStore::Saved::Known) << number;
    }
    ConfigVersion again = fromCluster;
    EXPECT_EQ(m_store.Record(again, error), ConfigStore::Saved::Known);
    EXPECT_EQ(m_store.History(7).size(), 4u);
    ConfigVersion next = Version({{"a.conf", "9"}});
    next.number = 9;
    EXPECT_EQ(m_store.Record(next, error), ConfigStore::Saved::Recorded);
    EXPECT_EQ(next.number, 9u);
}

TEST_F(Apply, RefusesAVersionThatWouldWriteOutsideTheFolderOrLiesAboutItsContent) {
    CopyWriter writer(m_root, nullptr);
    Applier applier(m_store, m_root, m_walker, writer, m_notifier, m_log);
    for (const char* name : {"../escape", "/tmp/escape", "a/../../escape", "a//b"})
        EXPECT_EQ(applier.Apply(Version({{name, "x"}})), kSyncRefused) << name;
    ConfigVersion lying = Version({{"a", "x"}});
    lying.files[0].content = "y";
    EXPECT_EQ(applier.Apply(lying), kSyncRefused);
    EXPECT_FALSE(fs::exists(m_dir.Path() / "escape"));
    EXPECT_FALSE(fs::exists(m_dir.Path() / "root/7"));
    EXPECT_TRUE(m_store.History(7).empty());
}

TEST_F(Apply, WhatACrashLeftBesideTheFolderIsRemovedAtStart) {
    m_dir.Write("root/7/a.conf", "old");
    m_dir.Write("root/.stage-7/a.conf", "half of the ne");
    m_dir.Write("root/.stage-9/x/y", "whole old one");
    CopyWriter writer(m_root, nullptr);
    writer.RemoveLeftovers();
    EXPECT_FALSE(fs::exists(m_dir.Path() / "root/.stage-7"));
    EXPECT_FALSE(fs::exists(m_dir.Path() / "root/.stage-9"));
    EXPECT_EQ(Folder(), (std::map<std::string, std::string>{{"a.conf", "old"}}));
}

}  // namespace
}  // namespace zq::configd
