// Feeds arbitrary bytes to the diagram writer's template handling: input that
// starts like a ZIP file is read, updated and copied as a whole template, any
// other input is updated as one page. It may fail with qv::Error, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/error.hpp"
#include "diagram/package.hpp"
#include "diagram/page_update.hpp"
#include "diagram_fixtures.hpp"

namespace {

// Results at time 10 for segments 1 and 2, with a damper, a fixed pressure and a fire.
struct Results {
    qv::DataMap data;
    qv::Metadata meta;
    Results() {
        data.put("SSA", qv::test::ssa({{10, 1, 12.5, 1.5}, {10, 2, -3.25, -0.5}}));
        data.put("SST", qv::test::number_table("SST", {"Time", "Segment", "Sub"},
                                               {"Air_Temp", "Wall_Temp", "Actual_Airflow_QV"}, {{10, 1, 1, 20, 18, 12}}));
        meta.set("ses_version", qv::MetaValue{std::string("SI from IP")});
        meta.set("damper_position", qv::MetaValue{qv::IntTextMap{{1, "OPEN"}, {2, "CLOSED"}}});
        meta.set("form3_pressure", qv::MetaValue{qv::IntNumMap{{2, -249.6}}});
        meta.set("form4_df", qv::MetaValue{qv::test::number_table("form4_df", {"Segment", "Sub"},
                                                                  {"source_active", "source_inactive"}, {{1, 1, 0, 60}})});
    }
};

// A folder of this process for the template and the diagram, removed at exit.
struct Scratch {
    std::string dir = std::filesystem::temp_directory_path().string() + "/qv-diagram-fuzz-" + std::to_string(getpid());
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Results results;
    static const Scratch scratch;
    const std::string& dir = scratch.dir;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    qv::CollectingSink sink;
    qv::Metadata meta = results.meta;
    try {
        if (bytes.rfind("PK", 0) != 0) {
            qv::serialise_page(*qv::emod_visXML(bytes, results.data, "fuzz", 10, meta, &sink));
            return 0;
        }
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/template.vsdx", std::ios::binary) << bytes;
        qv::PageTrees pages;
        for (const auto& [name, page] : qv::get_visXML(dir + "/template.vsdx"))
            pages.emplace_back(name, qv::emod_visXML(page, results.data, "fuzz", 10, meta, &sink, name));
        qv::write_visio(pages, dir + "/template.vsdx", dir + "/fuzz-10.vsdx", &sink);
    } catch (const qv::Error&) {
    }
    return 0;
}
