// Test support for the batch tools: a fresh temporary directory as the
// current directory, databases built there on the host file system with
// fields and records, and runs of the built velltool with its output, error
// text and exit status.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fields/field_catalogue.h"
#include "layouts/layout_model.h"
#include "platform/files.h"
#include "store/catalogue.h"
#include "store/key.h"
#include "store/keyed_store.h"
#include "support/store_doubles.h"

namespace vellumar::testing {

namespace stdfs = std::filesystem;

// A field of a test database and the values of its records (empty: no value;
// a value holding "\n" is stored as a level of lines, split after each "\n",
// which becomes the hard return 0x11).
struct TestField {
    TestField(std::string n, int t, std::string f = {}) : name(std::move(n)), type(t), formula(std::move(f)) {}
    std::string name;
    int type = TextField;
    std::string formula;  // Calculation: the formula text
};

// Builds `name` (replacing it) with the fields and one record per row.
inline void BuildDatabase(const std::string& name, const std::vector<TestField>& fields,
                          const std::vector<std::vector<std::string>>& rows) {
    HostFileSystem files;
    RecordingEvents events;
    KeyedStore store(files, events, KeyedStore::MinBuffers);
    ASSERT_TRUE(CreateDatabase(store, DatabaseChannel, name));
    FieldCatalogue catalogue(store, events);
    std::vector<FieldKey> keys;
    for (const TestField& f : fields) {
        keys.push_back(catalogue.CreateField(f.name, f.type));
        if (f.type == CalculationField) {
            CatalogueFormulaNames names(catalogue);
            const CompiledFormula code = CompileFormula(f.formula, 255, keys.back(), names);
            ASSERT_TRUE(code.ok) << f.formula << ": " << code.message;
            catalogue.SetFormula(keys.back(), f.formula, code.code);
        }
    }
    // Every field on the (first and current) layout, one per line, as Define Fields places them.
    LayoutModel(catalogue).AppendNewFields("");
    for (const auto& row : rows) {
        const std::string record = NextSerial(store, events, DatabaseChannel);
        const std::string recordPath = Key().add(TopRecords).append(record);
        store.StorePut(DatabaseChannel, Key(recordPath).level(), "");
        for (std::size_t i = 0; i < row.size() && i < keys.size(); ++i) {
            const std::string& v = row[i];
            if (v.empty()) continue;
            const std::string fieldPath = Key(recordPath).append(FieldKeyPath(keys[i]));
            if (v.find('\n') == std::string::npos) {
                store.StorePut(DatabaseChannel, fieldPath, v);
                continue;
            }
            std::uint16_t line = 0;
            std::size_t from = 0;
            while (from < v.size()) {
                std::size_t end = v.find('\n', from);
                std::string text = v.substr(from, end == std::string::npos ? std::string::npos : end - from);
                if (end != std::string::npos) text.push_back('\x11');
                store.StorePut(DatabaseChannel, Key(fieldPath).addWord(++line), text);
                from = end == std::string::npos ? v.size() : end + 1;
            }
        }
    }
    std::string count(1, '\0');
    for (int b = 0; b < 4; ++b) count.push_back(static_cast<char>((rows.size() >> (8 * b)) & 0xFF));
    store.StorePut(DatabaseChannel, Key().add(TopSettings).add(SettingRecordCount), count);
    store.StoreFlushAll();
    store.StoreClose(DatabaseChannel);
}

inline std::string ReadHostFile(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteHostFile(const stdfs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Each test runs in a fresh temporary directory that is the current directory.
class ToolTest : public ::testing::Test {
  public:
    void SetUp() override {
        saved_ = stdfs::current_path();
        std::string tmpl = (stdfs::temp_directory_path() / "vellumar-tool-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        stdfs::current_path(dir_);
    }
    void TearDown() override {
        stdfs::current_path(saved_);
        stdfs::remove_all(dir_);
    }

    static std::string BuildDir() {
        const char* dir = std::getenv("VELLUMAR_BUILD_DIR");
        return dir ? dir : ".";
    }

    // Runs a built program of the build directory with the arguments (no shell in between).
    // fileSizeLimit > 0: the child may write no file beyond that many bytes (a full disk).
    static ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                              long fileSizeLimit = 0) {
        ToolRun run;
        const stdfs::path outFile = stdfs::current_path() / ".tool-out";
        const stdfs::path errFile = stdfs::current_path() / ".tool-err";
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::FILE* o = std::freopen(outFile.c_str(), "wb", stdout);
            std::FILE* e = std::freopen(errFile.c_str(), "wb", stderr);
            if (!o || !e) ::_exit(127);
            if (fileSizeLimit > 0) {
                struct rlimit limit{};
                limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(fileSizeLimit);
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<std::string> all{BuildDir() + "/" + program};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadHostFile(outFile);
        run.err = ReadHostFile(errFile);
        stdfs::remove(outFile);
        stdfs::remove(errFile);
        return run;
    }
    static ToolRun Velltool(const std::vector<std::string>& args, long fileSizeLimit = 0) {
        return RunProgram("velltool", args, fileSizeLimit);
    }

    stdfs::path dir_, saved_;
};

}  // namespace vellumar::testing
