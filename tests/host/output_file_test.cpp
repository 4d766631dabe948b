// Files written whole or not at all: the temporary beside the destination,
// nothing left behind on failure, and on POSIX systems the replaced file's
// permission bits kept and a planted link never followed.
#include "io/output_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quellith::host {
namespace {

namespace fs = std::filesystem;

// A fresh, empty folder for one test.
fs::path Folder(const char* name) {
    const fs::path dir = fs::u8path(QUELLITH_TEST_OUTPUT_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string Contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::size_t Entries(const fs::path& dir) {
    return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(OutputFile, CommitReplacesAndDiscardLeavesNothing) {
    const fs::path dir = Folder("output-file");
    const std::string path = (dir / "out.png").u8string();
    Put(path, "old");
    std::string error;
    {
        OutputFile f;
        ASSERT_TRUE(f.Open(path, error)) << error;
        ASSERT_TRUE(f.Write("new bytes", 9, error)) << error;
        EXPECT_EQ(Entries(dir), 2u);  // the temporary sits beside the destination
        EXPECT_EQ(Contents(path), "old");
    }  // never committed
    EXPECT_EQ(Contents(path), "old");
    EXPECT_EQ(Entries(dir), 1u);
    OutputFile f;
    ASSERT_TRUE(f.Open(path, error)) << error;
    ASSERT_TRUE(f.Write("new bytes", 9, error)) << error;
    ASSERT_TRUE(f.Commit(error)) << error;
    EXPECT_EQ(Contents(path), "new bytes");
    EXPECT_EQ(Entries(dir), 1u);
}

TEST(OutputFile, TemporaryNamesAreUnpredictable) {
    EXPECT_EQ(RandomHex16().size(), 16u);
    EXPECT_NE(RandomHex16(), RandomHex16());
    EXPECT_EQ(FolderOf("dir.x/frame.0001.png"), "dir.x/");
    EXPECT_EQ(FolderOf("frame.png"), "");
}

// Names up to the file system's limit: the temporary keeps the name's start,
// whole characters only, short enough for its own name to fit.
TEST(OutputFile, LongNamesGetATemporaryThatFits) {
    const fs::path dir = Folder("output-file-long");
    std::string accented;
    for (int i = 0; i < 120; ++i) accented += "\xc3\xa9";  // byte 200 is inside an e-acute
    for (const std::string& name : {std::string(240, 'a') + ".png", "a" + accented + ".png"}) {
        const fs::path path = dir / fs::u8path(name);
        std::string error;
        OutputFile f;
        ASSERT_TRUE(f.Open(path.u8string(), error)) << error;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string temp = entry.path().filename().u8string();
            ASSERT_GT(temp.size(), 22u);
            const std::size_t kept = temp.size() - 22;  // "." + name + "." + 16 hex + ".tmp"
            EXPECT_LE(kept, 200u);
            EXPECT_EQ(temp.substr(0, kept + 1), "." + name.substr(0, kept));
            EXPECT_NE(static_cast<unsigned char>(name[kept]) & 0xC0, 0x80) << kept;
        }
        ASSERT_TRUE(f.Write("x", 1, error)) << error;
        ASSERT_TRUE(f.Commit(error)) << error;
        EXPECT_EQ(Contents(path), "x");
        fs::remove(path);
    }
}

#if !defined(_WIN32)
TEST(OutputFile, KeepsPermissionsAndNeverFollowsALink) {
    const fs::path dir = Folder("output-file-posix");
    const std::string path = (dir / "out.png").u8string();
    Put(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    std::string error;
    OutputFile f;
    ASSERT_TRUE(f.Open(path, error)) << error;
    ASSERT_TRUE(f.Write("x", 1, error));
    ASSERT_TRUE(f.Commit(error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A link at the destination is replaced by the file, its target untouched.
    const std::string victim = (dir / "victim.txt").u8string();
    const std::string link = (dir / "link.png").u8string();
    Put(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    OutputFile g;
    ASSERT_TRUE(g.Open(link, error)) << error;
    ASSERT_TRUE(g.Write("frame", 5, error));
    ASSERT_TRUE(g.Commit(error)) << error;
    EXPECT_EQ(Contents(victim), "precious");
    EXPECT_EQ(Contents(link), "frame");
    EXPECT_FALSE(fs::is_symlink(link));
}

TEST(OutputFile, MissingFolderGivesOneLine) {
    std::string error;
    OutputFile f;
    EXPECT_FALSE(f.Open("/no/such/folder/out.png", error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}
#endif

}  // namespace
}  // namespace quellith::host
