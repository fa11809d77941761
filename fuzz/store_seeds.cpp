// Writes sound store files into a directory, as the starting corpus of the
// fuzz targets that take a store image: random bytes seldom get past the
// root block's first checks, so without such seeds the checks of entries,
// levels, chains and the free list are never reached. Each file is built by
// the store itself: a few keys in one block; nested levels with values of
// every length class and a counter; and marks of field-index shape in enough
// blocks for a tree of two levels with freed blocks on the free list.
//
// Usage: store_seeds DIRECTORY
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/memory_files.h"
#include "store/key.h"
#include "store/keyed_store.h"
#include "support/store_doubles.h"

namespace {

using namespace vellumar;

constexpr int Db = DatabaseChannel;

void Small(KeyedStore& store) {
    store.StorePut(Db, Key().add(1).add("alpha"), "one");
    store.StorePut(Db, Key().add(1).add("beta"), {});
    store.StorePut(Db, Key().add(2).addWord(513), std::string(30, 'x'));
}

void Levels(KeyedStore& store) {
    store.StorePut(Db, Key().add(0), "7");  // a counter beside the levels
    for (int r = 1; r <= 6; ++r) {
        const Key record = Key().add(5).addWord(static_cast<std::uint16_t>(r));
        store.StorePut(Db, Key(record).level(), {});
        store.StorePut(Db, Key(record).add(1), "name " + std::to_string(r));
        store.StorePut(Db, Key(record).add(2), std::string(static_cast<std::size_t>(r * 40), 'v'));
        store.StorePut(Db, Key(record).add(3).level(), {});
        for (int line = 1; line <= r; ++line)
            store.StorePut(Db, Key(record).add(3).add(line), "line " + std::to_string(line));
    }
    store.StorePut(Db, Key().add(6).level(), {});  // an empty level
}

void Tree(KeyedStore& store) {
    static const char* const words[] = {"ash", "birch", "cedar", "elm", "fir", "hazel", "oak", "yew"};
    for (int field = 1; field <= 3; ++field) {
        for (int record = 1; record <= 400; ++record) {
            const Key mark = Key()
                                 .add(1)
                                 .add(field)
                                 .add(words[(record * field) % 8])
                                 .addWord(static_cast<std::uint16_t>(record));
            store.StorePut(Db, mark, {});
        }
    }
    // Freed blocks go to the free list.
    store.StoreDelete(Db, Key().add(1).add(2));
}

bool Write(const std::filesystem::path& dir, const char* name, void (*fill)(KeyedStore&)) {
    MemoryFileSystem files;
    testing::RecordingEvents events;
    {
        KeyedStore store(files, events);
        if (!store.StoreCreate(Db, name)) return false;
        fill(store);
        store.StoreClose(Db);
    }
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    for (const auto& block : files.files.at(name)->blocks)
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: store_seeds DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (!Write(dir, "small.db", Small) || !Write(dir, "levels.db", Levels) ||
        !Write(dir, "tree.db", Tree)) {
        std::fprintf(stderr, "store_seeds: cannot write the seeds into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
