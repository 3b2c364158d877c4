// A temporary folder for one test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv::test {

// Makes its own uniquely named directory on construction and deletes it with everything inside on
// destruction. When mkdtemp fails, root_ stays empty and the destructor removes nothing.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-diagram-test-XXXXXX").string();
        if (mkdtemp(tmpl.data())) root_ = tmpl;
    }
    ~TempDir() {
        // Passing ec selects the overload that reports a failed removal there instead of throwing
        // from the destructor.
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& root() const { return root_; }
    std::string path(const std::string& name) const { return (std::filesystem::path(root_) / name).string(); }

private:
    std::string root_;
};

}  // namespace qv::test
