#include <gtest/gtest.h>

#include <fstream>

#include "core/resources.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

}  // namespace

// A program in a build finds the resources folder beside it; an installed one,
// the data folder of its prefix; the build's folder wins when both exist.
TEST(Resources, BuildTreeThenInstalledDataFolder) {
    qv::test::ScratchDir dir;
    const fs::path build = dir.path / "build", bin = dir.path / "usr" / "bin";
    fs::create_directories(build);
    fs::create_directories(bin);
    EXPECT_EQ(qv::resource_file_near(build, "QV_Icon.ico"), "");

    touch(dir.path / "usr" / "share" / "quenvale" / "QV_Icon.ico");
    EXPECT_EQ(qv::resource_file_near(bin, "QV_Icon.ico"), (dir.path / "usr/share/quenvale/QV_Icon.ico").string());
    touch(dir.path / "usr" / "share" / "quenvale" / "examples" / "demo.OUT");
    EXPECT_EQ(qv::resource_file_near(bin, "examples/demo.OUT"),
              (dir.path / "usr/share/quenvale/examples/demo.OUT").string());

    touch(build / "resources" / "QV_Icon.ico");
    EXPECT_EQ(qv::resource_file_near(build, "QV_Icon.ico"), (build / "resources/QV_Icon.ico").string());
    touch(bin / "resources" / "QV_Icon.ico");
    EXPECT_EQ(qv::resource_file_near(bin, "QV_Icon.ico"), (bin / "resources/QV_Icon.ico").string());
    // A folder of that name is no resource.
    fs::create_directories(build / "resources" / "folder");
    EXPECT_EQ(qv::resource_file_near(build, "folder"), "");
}
