// velltool: batch tools over a store file.
//   velltool check FILE   prints "ok" or the first structural fault; exit 0 or 1
//   velltool dump FILE    prints the key space, one entry per line; exit 0 or 1
// Usage errors and files that cannot be opened exit with status 2.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "store/structure_check.h"
#include "store/key_space_dump.h"

namespace {

constexpr int kFault = 1;
constexpr int kUsage = 2;

int Usage() {
    std::fputs(
        "usage: velltool check FILE   check the structure of a store file\n"
        "       velltool dump FILE    print its keys and values in key order\n",
        stderr);
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Usage();
    const std::string command = argv[1];
    if (command != "check" && command != "dump") return Usage();

    vellumar::HostFileSystem fs;
    vellumar::FileStatus status = vellumar::FileStatus::Ok;
    auto file = fs.openBlockFile(argv[2], status);
    if (!file || status != vellumar::FileStatus::Ok) {
        std::fprintf(stderr, "velltool: cannot open %s\n", argv[2]);
        return kUsage;
    }

    if (command == "check") {
        const vellumar::CheckResult result = vellumar::CheckStore(*file);
        std::printf("%s\n", vellumar::FormatCheckResult(result).c_str());
        return result.ok ? 0 : kFault;
    }
    const vellumar::DumpResult result = vellumar::DumpStore(*file);
    std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    if (!result.ok) {
        std::fprintf(stderr, "velltool: block %u: %s\n", result.block, result.message.c_str());
        return kFault;
    }
    return 0;
}
