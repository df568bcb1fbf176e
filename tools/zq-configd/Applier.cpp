/*
 * Applies one configuration version to a module's folder, its history and the module itself.
 * WellFormed checks every name, the name order and every hash before any lock is taken or anything
 * is written. Under a per-module mutex, ApplyLocked stages a copy only when the folder's hashes
 * differ from the version, swaps it in, records the version in the store, and then notifies the
 * module of the names that changed. If recording fails after a swap, the old folder is swapped
 * back, and each failure maps to one kSync code.
 */
#include "Applier.h"

#include <algorithm>

#include "ChangeList.h"
#include "ConfigName.h"
#include "ServiceLog.h"
#include "Sha256.h"

namespace zq::configd {

namespace {
// A name-to-hash map lets a walk of the disk and a version be compared without regard to vector
// order; a later duplicate name overwrites an earlier one.
FileHashes Hashes(const std::vector<FileInfo>& files) {
    FileHashes out;
    for (const FileInfo& f : files) out[f.name] = f.sha256;
    return out;
}

FileHashes Hashes(const std::vector<ConfigFile>& files) {
    FileHashes out;
    for (const ConfigFile& f : files) out[f.name] = f.sha256;
    return out;
}

// Names that can be files of the module's folder, each once, and contents
// that match their hashes: a version from elsewhere is checked whole before
// anything is written.
bool WellFormed(const ConfigVersion& v, std::string& why) {
    for (size_t i = 0; i < v.files.size(); ++i) {
        const ConfigFile& f = v.files[i];
        if (!IsValidConfigName(f.name)) {
            why = "a file name that cannot be one: '" + f.name.substr(0, 64) + "'";
            return false;
        }
        // A strict less-than against the previous name rejects both disorder and repeats; for
        // example "a" then "a" fails because "a" < "a" is false.
        if (i > 0 && !(v.files[i - 1].name < f.name)) {
            why = "files not sorted by name, or a name twice: '" + f.name.substr(0, 64) + "'";
            return false;
        }
        // The hashes are compared as strings, so the stored hash must be spelled exactly as
        // Sha256Hex writes it.
        if (Sha256Hex(f.content) != f.sha256) {
            why = "content that does not match its SHA-256: '" + f.name.substr(0, 64) + "'";
            return false;
        }
    }
    return true;
}
}  // namespace

Applier::Applier(ConfigStore& store, int rootFd, const StoreWalker& walker, CopyWriter& writer, ModuleNotifier& notifier,
                 ServiceLog& log, Pause pause)
    : m_store(store), m_root(rootFd), m_walker(walker), m_writer(writer), m_notifier(notifier), m_log(log),
      m_pause(std::move(pause)) {}

// A walk that does not end Ok counts as not on disk, so the version is staged and written anyway.
bool Applier::OnDisk(const ConfigVersion& version) const {
    const WalkResult now = m_walker.Walk(m_root, std::to_string(version.module));
    return now.status == WalkResult::Status::Ok && Hashes(now.files) == Hashes(version.files);
}

uint32_t Applier::Apply(const ConfigVersion& version) {
    std::string why;
    if (!WellFormed(version, why)) {
        m_log.Line("module " + std::to_string(version.module) + ": version refused: " + why);
        return kSyncRefused;
    }
    // Modules whose ids are equal modulo 64 share a mutex, so modules 3 and 67 wait for each
    // other, while the others proceed in parallel.
    std::lock_guard<std::mutex> guard(m_locks[version.module % m_locks.size()]);
    return ApplyLocked(version);
}

uint32_t Applier::ApplyLocked(const ConfigVersion& version) {
    const uint16_t module = version.module;
    const std::string name = "module " + std::to_string(module);
    const std::optional<VersionInfo> before = m_store.Latest(module, true);

    std::string error;
    bool swapped = false;
    bool exchanged = false;
    // When the folder already matches, nothing is staged or swapped, but the version is still
    // recorded and the module is still notified.
    const bool stage = !OnDisk(version);
    if (stage) {
        switch (m_writer.Stage(version, error)) {
            case CopyWriter::Result::Done: break;
            case CopyWriter::Result::NoSpace:
                m_log.Line(name + ": no space for the new version, the folder stays as it was: " + error);
                return kSyncNoSpace;
            case CopyWriter::Result::Failed:
                m_log.Line(name + ": cannot write the new version, the folder stays as it was: " + error);
                return kSyncNotConfirmed;
        }
    }
    if (m_pause) m_pause(module);
    if (stage) {
        // A failed swap leaves the old folder in place, and Discard drops the staged copy.
        if (m_writer.Swap(module, exchanged, error) != CopyWriter::Result::Done) {
            m_writer.Discard(module);
            m_log.Line(name + ": cannot put the new version in place, the folder stays as it was: " + error);
            return kSyncNotConfirmed;
        }
        swapped = true;
    }

    ConfigVersion recorded = version;
    const ConfigStore::Saved saved = m_store.Record(recorded, error);
    // Any other Saved value is treated as success, but only Recorded produces the log line below.
    if (saved == ConfigStore::Saved::NoSpace || saved == ConfigStore::Saved::Failed) {
        std::string back;
        // A failed SwapBack is only logged; the caller still gets the code for the failed record.
        if (swapped && m_writer.SwapBack(module, exchanged, back) != CopyWriter::Result::Done)
            m_log.Line(name + ": cannot put the old version back: " + back);
        m_writer.Discard(module);
        m_log.Line(name + ": cannot record the new version, the folder stays as it was: " + error);
        return saved == ConfigStore::Saved::NoSpace ? kSyncNoSpace : kSyncNotConfirmed;
    }
    if (swapped) m_writer.Discard(module);

    // When the history has no earlier version, every file of this version comes out as Added.
    const std::vector<Change> changes = Compare(before ? Hashes(before->files) : FileHashes{}, Hashes(version.files));
    if (saved == ConfigStore::Saved::Recorded)
        m_log.Line(name + ": version " + std::to_string(recorded.number) + " from " + recorded.origin + ", " +
                   std::to_string(version.files.size()) + " file(s), " + std::to_string(changes.size()) + " changed");
    std::vector<std::string> names;
    names.reserve(changes.size());
    for (const Change& c : changes) names.push_back(c.name);
    const std::string text = "configuration version " + std::to_string(recorded.number);
    // A failed notice returns kSyncNotConfirmed even though the folder and the history already
    // hold the new version.
    if (!m_notifier.Notify(module, text, names, error)) {
        m_log.Line(name + ": " + error);
        return kSyncNotConfirmed;
    }
    return kSyncDone;
}

}  // namespace zq::configd
