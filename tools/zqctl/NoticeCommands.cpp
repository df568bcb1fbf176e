// report, sync and notify: the real-watch report, the configuration sync and
// the files-changed notice.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Destination.h"
#include "JsonObject.h"
#include "LibrarySession.h"
#include "Limits.h"
#include "LinkProbe.h"
#include "Outcome.h"
#include "RecordFormat.h"
#include "WaitNotice.h"
#include "link/CmdHead.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
// Options of report; module stays 0 until its required argument is parsed.
struct ReportOptions {
    uint16_t module = 0;
    std::vector<ZQWatchRecord> records;
};

// Options of sync; both values stay 0 when their options are not given.
struct SyncOptions {
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    std::vector<uint16_t> modules;
};

// Options of notify; text stays empty without --text.
struct NotifyOptions {
    uint16_t module = 0;
    std::string text;
    std::vector<std::string> files;
};

// Runs `call` in a started library once `receiver` is known to be there;
// then, as after a send, one round trip so the packet has left before the
// library ends.
template <typename Call>
int RunFireAndForget(const GlobalOptions& g, uint16_t receiver, const std::string& what, const std::string& waitingFor,
                     Call call) {
    // The order matters: the library is opened, then the receiver is checked, so a receiver that
    // is not registered fails before anything is sent.
    LibrarySession session(g);
    if (const int status = session.Open(nullptr); status != kExitOk) return status;
    if (const int status = RequireRegistered(session, receiver, g.timeoutMs); status != kExitOk) return status;
    // The notice lives until the function returns, so it covers both the call and the round trip.
    WaitNotice notice(waitingFor);
    if (const int32_t r = call(); r != ZQ_OK) return LibraryFailure(r, what);
    // Only a lost link turns this into a failure; any other round-trip result still counts as
    // sent.
    if (RoundTrip(g.timeoutMs) == ZQ_PROXY_UNLINK)
        return LibraryFailure(ZQ_PROXY_UNLINK, what + " (the link dropped; the packet may be lost)");
    return kExitOk;
}

int RunReport(const GlobalOptions& g, const ReportOptions& o) {
    const size_t n = o.records.size();
    // Both limits are checked before the library opens, so a BadInput leaves nothing sent; the
    // first also keeps n within the int32_t passed below.
    if (n > kMaxWatchRecords)
        throw BadInput(std::to_string(n) + " watch records are too many (at most " + std::to_string(kMaxWatchRecords) + ")");
    // The XML size is computed from the records in advance, so an oversize report is refused
    // before sending.
    if (const size_t bytes = RealWatchTextSize(o.module, o.records); bytes > kMaxPayloadBytes)
        throw BadInput("the report would be " + std::to_string(bytes) + " bytes of XML, more than one packet carries (" +
                       std::to_string(kMaxPayloadBytes) + "); report fewer records at a time");
    const int status = RunFireAndForget(g, zq::MODULE_REALWATCH, "report", "the report to go out", [&] {
        return REPORT_REALWATCH_INFO(o.module, static_cast<int32_t>(n), o.records.data());
    });
    if (status != kExitOk) return status;
    if (g.json)
        std::printf("%s\n", JsonObject().Number("reported", static_cast<int64_t>(n)).Number("module", o.module).Str().c_str());
    else
        std::printf("reported %zu watch record(s) of module %u to module 8\n", n, static_cast<unsigned>(o.module));
    return kExitOk;
}

int RunSync(const GlobalOptions& g, const SyncOptions& o) {
    const size_t n = o.modules.size();
    if (n > kMaxSyncModules)
        throw BadInput(std::to_string(n) + " modules are too many to sync at once (at most " + std::to_string(kMaxSyncModules) + ")");
    LibrarySession session(g);
    if (const int status = session.Open(nullptr); status != kExitOk) return status;
    uint16_t count = 0;
    ZQSyncResult* raw = nullptr;
    int32_t result = 0;
    {
        // The inner block ends the waiting notice as soon as the call returns, before anything is
        // printed.
        WaitNotice notice("the configuration service (module 5)");
        result = SYN_MODULE_CONFIG(o.value1, o.value2, static_cast<uint32_t>(n), o.modules.data(), &count, &raw, g.timeoutMs);
    }
    // The library allocates the array with malloc; ours to free.
    const std::unique_ptr<ZQSyncResult, decltype(&std::free)> results(raw, &std::free);
    // The array is already wrapped, so it is also freed on this failure path. An unreachable
    // receiver gets a hint naming module 5.
    if (result != ZQ_OK)
        return LibraryFailure(result, "sync",
                              result == ZQ_ERR_DST_MOUDLE_UNREACHABLE ? "; the configuration service, module 5, is not registered" : "");
    // A null array gives an empty span even when count is nonzero.
    const std::span<const ZQSyncResult> entries(results.get(), results ? count : 0);
    std::fputs(FormatSyncResults(entries, ResultName, g.json).c_str(), stdout);
    return kExitOk;
}

int RunNotify(const GlobalOptions& g, const NotifyOptions& o) {
    // Every limit is checked before the library opens, so bad input sends nothing.
    if (o.text.size() > kMaxNoticeTextBytes)
        throw BadInput("--text is " + std::to_string(o.text.size()) + " bytes; at most " + std::to_string(kMaxNoticeTextBytes));
    if (o.files.size() > kMaxNoticeFiles)
        throw BadInput(std::to_string(o.files.size()) + " files do not fit one notice (at most " + std::to_string(kMaxNoticeFiles) + ")");
    std::vector<ZQFileEntry> entries(o.files.size());
    for (size_t i = 0; i < o.files.size(); ++i) {
        const std::string& name = o.files[i];
        if (name.size() > kMaxFileNameBytes)
            throw BadInput("file name '" + name.substr(0, 40) + "...' is longer than " + std::to_string(kMaxFileNameBytes) + " bytes");
        // Names are copied byte for byte into the entry, so a zero byte inside one is refused
        // here.
        if (name.find('\0') != std::string::npos) throw BadInput("file name holds a zero byte");
        // The vector value-initialized each entry before these name bytes are copied in, and the
        // length was checked against kMaxFileNameBytes above.
        std::memcpy(entries[i].name, name.data(), name.size());
    }
    // The receiver is the module given on the command line, so notify fails with nothing sent when
    // that module is not registered.
    const int status = RunFireAndForget(g, o.module, "notify", "the notice to go out", [&] {
        return SEND_FILES_CHANGED_NOTIFY(o.module, o.text.c_str(), entries.data(), static_cast<int32_t>(entries.size()));
    });
    if (status != kExitOk) return status;
    if (g.json)
        std::printf("%s\n",
                    JsonObject().Number("notified", o.module).Number("files", static_cast<int64_t>(o.files.size())).Str().c_str());
    else
        std::printf("notified module %u of %zu changed file(s)\n", static_cast<unsigned>(o.module), o.files.size());
    return kExitOk;
}

// Gives AddParsed a one-argument parser whose messages call the number a value; the full 32-bit
// range is accepted.
uint32_t ParseValue(std::string_view t) { return ParseU32(t, "value"); }
}  // namespace

// Each options struct is held by a shared_ptr so that it outlives this function inside the
// callbacks. A callback only sets run, and the command does its work when the caller later invokes
// run. g and run are captured by reference, so they must outlive the app.
void AddNoticeCommands(CLI::App& app, const GlobalOptions& g, Runner& run) {
    auto report = std::make_shared<ReportOptions>();
    auto* rep = app.add_subcommand("report", "report real-watch records of a module to module 8");
    AddParsed(rep, "MODULE", report->module, ParseModuleId, "the module whose values these are")->type_name("ID")->required();
    AddParsedList(rep, "RECORDS", report->records, ParseWatchRecord,
                  "KEYID=VALUE[:PRO[:TYPE]] (KeyPro and KeyValueType default to 0)")
        ->type_name("RECORD")
        ->required();
    // Choosing the subcommand replaces run, and RunReport reads the options only when run is
    // called, after every argument is parsed.
    rep->callback([&g, &run, report] { run = [&g, report] { return RunReport(g, *report); }; });

    auto sync = std::make_shared<SyncOptions>();
    auto* syn = app.add_subcommand("sync", "ask the configuration service (module 5) to sync modules' configurations");
    AddParsed(syn, "--value1", sync->value1, ParseValue, "first value passed to the service (default 0)")->type_name("N");
    AddParsed(syn, "--value2", sync->value2, ParseValue, "second value passed to the service (default 0)")->type_name("N");
    AddParsedList(syn, "MODULES", sync->modules, ParseModuleId, "module ids")->type_name("ID")->required();
    syn->callback([&g, &run, sync] { run = [&g, sync] { return RunSync(g, *sync); }; });

    auto notify = std::make_shared<NotifyOptions>();
    auto* note = app.add_subcommand("notify", "tell a module that files have changed");
    AddParsed(note, "MODULE", notify->module, ParseModuleId, "destination module id")->type_name("ID")->required();
    // --text and FILES are plain string options; their size limits are enforced in RunNotify, not
    // by the parser.
    note->add_option("--text", notify->text, "text sent with the notice, at most 255 bytes")->type_name("TEXT");
    note->add_option("FILES", notify->files, "changed files, at most 30, each at most 259 bytes")->type_name("FILE")->required();
    note->callback([&g, &run, notify] { run = [&g, notify] { return RunNotify(g, *notify); }; });
}

}  // namespace zqctl
