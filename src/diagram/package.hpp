// The diagram package: reading the template's page members and writing the new
// diagram (copied members first with their records, updated pages last).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/status.hpp"
#include "diagram/page_xml.hpp"

namespace qv {

// Member name -> raw bytes, in the package's member order.
using MemberBytes = std::vector<std::pair<std::string, std::string>>;
// Member name -> updated page tree, in the template's order.
using PageTrees = std::vector<std::pair<std::string, PageTree>>;

// Whether a member is a page part or the pages index: "visio/pages/<name>.xml".
bool is_page_member(std::string_view name);

// The page members of a template. Throws Error when it cannot be read as a ZIP package.
MemberBytes get_visXML(const std::string& template_path);

// Uncompressed bytes of one member. Throws Error when the package or member cannot be read.
std::string read_member(const std::string& package_path, const std::string& member);

// The 10-byte archive comment that marks our diagrams.
std::string diagram_comment();

// Writes the new diagram in two passes (copied members with the comment, then
// the pages appended); each failing pass reports its failure line. The file
// appears at `new_path` only when both passes succeeded. Returns whether it did.
bool write_visio(const PageTrees& pages, const std::string& template_path, const std::string& new_path,
                 StatusSink* gui);

// One page of a diagram as its pages index lists it.
struct DiagramPage {
    std::string name;
    bool background = false;
};
// The pages of a diagram in the order of its pages index. Throws Error when
// the package or its pages index cannot be read.
std::vector<DiagramPage> read_page_list(const std::string& package_path);

}  // namespace qv
