// The commands of velltool, the batch tool over database files, apart from
// the process around them so that tests can run them in place:
//   velltool check FILE        structure check: "ok" or the first fault
//   velltool dump FILE         the key space, one entry per line
//   velltool stats DB          records, fields, layouts, blocks, fill, height, cap
//   velltool export DB OUT.sqlite --format sqlite
//   velltool export DB FILE --format asc|dif|dbf|td|vel [--layout N] [--found] [--encoding utf8]
//   velltool import DB FILE --format asc|dif|dbf|td|vel [--layout N] [--encoding utf8]
//   velltool --help | --version
// Exit status: 0 done, 1 a fault found (check, dump) or invalid records,
// 2 an error (usage, a missing or locked file, a damaged file, a full disk),
// each error one line on the error stream naming the file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vellumar {

inline constexpr int ToolDone = 0;
inline constexpr int ToolFault = 1;
inline constexpr int ToolError = 2;

struct ToolStreams {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false;  // draws a progress bar on err
};

// Runs velltool with the arguments after the program name (UTF-8, as the
// shell passes them).
int RunVelltool(const std::vector<std::string>& args, HostFileSystem& files, const ToolStreams& io);

// The version line of both programs: "NAME 2.00".
std::string VersionLine(const std::string& program);

}  // namespace vellumar
