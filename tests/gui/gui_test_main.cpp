// Runs the window tests inside one application object on the offscreen platform,
// chosen by argument so that the process environment stays as it was started
// (the programs the tests start get an environment of their own).
#include <gtest/gtest.h>

#include <QApplication>

#include <vector>

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char platform_option[] = "-platform";
    char platform[] = "offscreen";
    args.insert(args.begin() + (argc > 0 ? 1 : 0), {platform_option, platform});
    int app_argc = int(args.size());
    args.push_back(nullptr);
    QApplication app(app_argc, args.data());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
