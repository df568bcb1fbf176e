#pragma once
#include <string>

// Paths the library touches outside its own memory. Each has a built-in default
// (a build setting); tests and tools that link the library's code redirect them
// here. The shared library itself offers no way to change them, except the
// settings store through the environment variable ZQ_SETTINGS.
namespace zq::platform {

// INI file that stands for the machine-wide settings store: the path set by
// code if any, else ZQ_SETTINGS when set and not empty (and the process runs
// without raised privileges), else the default.
std::string SettingsStorePath();
void SetSettingsStorePath(const std::string& path);

// File that takes the link-down trace line.
std::string TraceFilePath();
void SetTraceFilePath(const std::string& path);

// Folder of the small log files; empty means the executable's folder.
// The default is the build setting ZQ_LOG_DIR.
std::string LogDirectory();
void SetLogDirectory(const std::string& dir);

// Restores every path to its default (the settings store follows ZQ_SETTINGS again).
void ResetSeams();

}  // namespace zq::platform
