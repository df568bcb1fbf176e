#pragma once
#include <string>
#include <utility>

#include "zq_cmder_helper.h"

namespace zq::log {

// A log client for the tools linked with the library: each line the library
// logs goes to stderr behind a prefix of the tool's own, or nowhere when
// quiet. One fprintf per line keeps lines whole among threads.
class StderrLogClient : public CLogClient {
public:
    explicit StderrLogClient(std::string prefix, bool quiet = false) : m_prefix(std::move(prefix)), m_quiet(quiet) {}
    virtual ~StderrLogClient() = default;

    int SendFrameStr(int frameKind, int level, const char* text) override;

private:
    const std::string m_prefix;
    const bool m_quiet;
};

}  // namespace zq::log
