// velltool: batch tools over database files (see tools/velltool_commands.h
// and docs/man/velltool.1).
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tools/velltool_commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    vellumar::HostFileSystem files;
    vellumar::ToolStreams io;
    io.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    return vellumar::RunVelltool(args, files, io);
}
