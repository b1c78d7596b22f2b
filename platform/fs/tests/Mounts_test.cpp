// The mount table: mountinfo lines with escapes and optional fields, and the table of this
// process holding a tmpfs the test mounts.
#include "platform/fs/Mounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/fs/Directory.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsMount.h"

namespace fs = tw::platform::fs;

namespace {

// The first line has two optional fields and the last has none, which moves the dash from field 8
// to field 6. The last line also ends without a newline.
TEST(Mounts, MountInfoLinesGiveMountPointTypeAndSource) {
    const auto entries = fs::ParseMountInfo(
        "36 35 98:0 /mnt1 /mnt/a\\040b rw,noatime master:1 shared:2 - cifs //srv/My\\040Data "
        "rw\n"
        "garbage\n"
        "37 35 98:0 / / rw - ext4 /dev/sda1 rw,errors=continue");
    // "garbage" is a single field and is skipped without stopping the lines after it.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].mountPoint, "/mnt/a b");
    EXPECT_EQ(entries[0].fsType, "cifs");
    EXPECT_EQ(entries[0].source, "//srv/My Data");
    EXPECT_EQ(entries[1].mountPoint, "/");
    EXPECT_EQ(entries[1].fsType, "ext4");
}

TEST(Mounts, AWalkOnOneFileSystemDoesNotEnterAMountBelowIt) {
    tw::test::TempFolder dir("mounts");
    std::filesystem::create_directory(dir / "mnt");
    tw::test::WriteAll(dir / "top.txt", std::string(4096, 'x'));
    // The mount has to come before inner.txt is written, so that the file lands on the tmpfs and
    // not in the folder beneath it.
    tw::test::TmpfsMount mount(dir / "mnt", 8);
    // Where a tmpfs cannot be mounted the test is skipped and not failed.
    if (!mount.Error().empty()) GTEST_SKIP() << mount.Error();
    tw::test::WriteAll(dir / "mnt/inner.txt", std::string(8192, 'x'));

    std::vector<fs::MountEntry> table;
    ASSERT_EQ(fs::ReadMountTable(table), 0);
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const fs::MountEntry& e) {
        return e.mountPoint == dir / "mnt" && e.fsType == "tmpfs";
    }));

    fs::TreeTotals all;
    ASSERT_EQ(fs::WalkTotals(dir.Path(), true, all), 0);
    EXPECT_EQ(all.files, 2u);
    // 4096 + 8192 bytes are 4 + 8 kilobytes; the walk limited to one file system keeps just the 4
    // of top.txt.
    EXPECT_EQ(all.kilobytes, 12u);
    fs::TreeTotals one;
    ASSERT_EQ(fs::WalkTotals(dir.Path(), true, one, true), 0);
    EXPECT_EQ(one.files, 1u);
    EXPECT_EQ(one.folders, 1u);  // the mount point is an entry of the folder
    EXPECT_EQ(one.kilobytes, 4u);
}

}  // namespace
