// The diagram package: reading the template's page members and writing the new
// diagram (copied members first with their records, updated pages last).
#pragma once

#include <cstdint>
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

// Limits on what reading a template may inflate. Members of real diagrams hold
// at most a few megabytes and deflate at most about 25:1; these limits stand
// far above that and stop a small hostile file that would inflate to
// gigabytes (a decompression bomb) before it fills memory or stalls the run.
// Sizes are counted while inflating, since the ZIP records can lie.
inline constexpr uint64_t MAX_MEMBER_BYTES = uint64_t{512} << 20;  // inflated size of one member
inline constexpr uint64_t MAX_INFLATE_RATIO = 256;                // inflated : compressed bytes, for one member
                                                                   // and for all members read together, ...
inline constexpr uint64_t RATIO_CHECK_FROM = uint64_t{16} << 20;  // ... once they have inflated past this size

// Whether a member is a page part or the pages index: "visio/pages/<name>.xml".
bool is_page_member(std::string_view name);

// The page members of a template. Throws Error when it cannot be read as a ZIP
// package, when a member it reads is damaged (its CRC or size does not match its
// record) or inflates beyond the limits above, when a page that the pages
// part lists through its relationships is not among the page members, and
// when a part that the package's relationships name, or its content types,
// are missing (a damaged member name).
MemberBytes get_visXML(const std::string& template_path);

// Uncompressed bytes of one member. Throws Error when the package or member
// cannot be read, is damaged or inflates beyond the limits above.
std::string read_member(const std::string& package_path, const std::string& member);

// The 10-byte archive comment that marks our diagrams.
std::string diagram_comment();

// Writes the new diagram in two passes (copied members with the comment, then
// the pages appended); each failing pass reports its failure line. Members are
// copied with their compressed bytes unchanged, each checked against its CRC
// and the limits above while it is copied: a damaged member fails the first
// pass. The file appears at `new_path` only when both passes succeeded.
// Returns whether it did; `why` (when given) receives the first failure.
bool write_visio(const PageTrees& pages, const std::string& template_path, const std::string& new_path,
                 StatusSink* gui, std::string* why = nullptr);

// One page of a diagram as its pages index lists it.
struct DiagramPage {
    std::string name;
    bool background = false;
};
// The pages of a diagram in the order of its pages index. Throws Error when
// the package or its pages index cannot be read.
std::vector<DiagramPage> read_page_list(const std::string& package_path);

}  // namespace qv
