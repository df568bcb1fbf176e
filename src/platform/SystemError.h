#pragma once
#include <string>

namespace zq::platform {

// The system's text for an error number, without a trailing line end.
std::string SystemErrorText(int code);

// errno of the calling thread.
int LastSystemError();

}  // namespace zq::platform
