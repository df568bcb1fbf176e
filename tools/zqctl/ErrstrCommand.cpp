// errstr: the library's text for a result code. Needs no proxy.
#include <cstdio>
#include <memory>

#include "Commands.h"
#include "JsonObject.h"
#include "Outcome.h"

namespace zqctl {

void AddErrstrCommand(CLI::App& app, const GlobalOptions& g, Runner& run) {
    // The code lives in a shared pointer, so the value parsed into it stays valid for the callback
    // and the runner after this function returns.
    auto code = std::make_shared<int32_t>(0);
    auto* errstr = app.add_subcommand("errstr", "print the library's text for a result code");
    AddParsed(errstr, "CODE", *code, ParseResultCode, "result code, signed 32-bit decimal")->type_name("CODE")->required();
    // The callback only sets run; the printing waits until the runner is called.
    errstr->callback([&g, &run, code] {
        run = [&g, code] {
            const char* text = ResultName(*code);
            if (g.json)
                std::printf("%s\n", JsonObject().Number("code", *code).Text("text", text).Str().c_str());
            else
                std::printf("%s\n", text);
            return kExitOk;
        };
    });
}

}  // namespace zqctl
