#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/job_files.h"
#include "test_files.h"

namespace pixport {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;
using Bytes = std::vector<std::uint8_t>;

bool put(OutputFile& out, const std::string& text) { return out.write(text.data(), text.size()); }

Bytes bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Nothing reaches a name before commit(), and then every file does.
TEST(JobFiles, EveryFileIsPlacedOnlyAtTheCommit) {
    TempFolder dir;
    std::ofstream(dir / "a.bin") << "old a";
    Failure failure;
    JobFiles files;
    ASSERT_TRUE(files.save(
        dir / "a.bin", [](OutputFile& out) { return put(out, "new a"); }, failure));
    ASSERT_TRUE(files.save(
        dir / "b.bin", [](OutputFile& out) { return put(out, "new b"); }, failure));
    EXPECT_EQ(read_file(dir / "a.bin"), bytes("old a"));
    EXPECT_FALSE(fs::exists(dir / "b.bin"));
    ASSERT_TRUE(files.commit(failure));
    EXPECT_EQ(read_file(dir / "a.bin"), bytes("new a"));
    EXPECT_EQ(read_file(dir / "b.bin"), bytes("new b"));
    EXPECT_EQ(dir.names().size(), 2u);
    EXPECT_FALSE(failure.failed());
}

// One file that fails (its folder is missing, or its writer fails) fails the set: the files
// saved before it are not placed, and the old ones stay.
TEST(JobFiles, OneFailedFileLeavesEveryOldFileAsItWas) {
    for (const bool writer_fails : {false, true}) {
        TempFolder dir;
        std::ofstream(dir / "a.bin") << "old a";
        {
            Failure failure;
            JobFiles files;
            ASSERT_TRUE(files.save(
                dir / "a.bin", [](OutputFile& out) { return put(out, "new"); }, failure));
            const std::string second = writer_fails ? dir / "b.bin" : dir / "no/b.bin";
            EXPECT_FALSE(files.save(
                second, [&](OutputFile& out) { return !writer_fails && put(out, "b"); }, failure));
            EXPECT_TRUE(files.failed());
            EXPECT_EQ(failure.kind, FailureKind::cant_save);
            EXPECT_EQ(failure.name, second);
            Failure none;
            EXPECT_FALSE(files.commit(none));
        }
        EXPECT_EQ(read_file(dir / "a.bin"), bytes("old a"));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.bin"});  // no temporary file left
    }
}

}  // namespace
}  // namespace pixport
