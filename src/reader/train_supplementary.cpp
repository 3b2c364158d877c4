/*
 * Turns train supplementary lines into records, then joins them to the train table and works out
 * heats for whole trains. While the report is read, read_train_sup adds one record for each
 * matching line. Later, add_train_sup makes a table of those records, scales the IP powers, joins
 * it to the train rows and multiplies the sensible and latent values by the train length found
 * through Form 9. The names in kFields tie the two steps together: the first stores values under
 * them and the second looks columns up by the same spelling. Gaps travel through the arithmetic as
 * NaN.
 */
#include "reader/train_supplementary.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

#include "core/keys.hpp"
#include "core/error.hpp"
#include "reader/patterns/train_sup.hpp"
#include "reader/text.hpp"

namespace qv::reader {

namespace {

// Record fields in the order of the line's groups.
constexpr const char* kFields[] = {"Train_Number",
                                   "Route_Number",
                                   "Train_Type_Number",
                                   "Mode",
                                   "Auxilaries",
                                   "Propulsion_3rd_Rail",
                                   "Regenerated_3rd_Rail",
                                   "From_Flywheel_TRA",
                                   "Accel_Grid",
                                   "Decel_Grid",
                                   "Mech",
                                   "Propul_Sens",
                                   "Aux_Sens",
                                   "Aux_Latent"};
constexpr size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

// A numeric column of `t` as doubles (NaN for missing), or all NaN when absent.
std::vector<double> numbers(const Table& t, std::string_view name) {
    std::vector<double> v(t.rows(), NaN);
    if (const Column* c = t.col(name))
        for (size_t r = 0; r < v.size(); ++r) v[r] = c->number(r);
    return v;
}

Column& add_doubles(Table& t, std::string name, std::vector<double> v) {
    Column& c = t.add_column(std::move(name), Kind::Double);
    c.dbls = std::move(v);
    return c;
}

// Train type -> train length from the metadata's form9_df (index train_type, or a
// train_type column); the first row of a repeated type wins.
std::unordered_map<int64_t, double> train_lengths(const Metadata& meta, std::string_view file_name) {
    const Table* f9 = meta.table(meta_key::FORM9);
    if (!f9)
        throw Error(tag_with_file("Cannot add the train supplementary data: the report holds no Form 9 train types",
                                  file_name));
    const Column* type = f9->level("train_type");
    if (!type) type = f9->col("train_type");
    const Column* length = f9->col("train_length");
    if (!type || !length)
        throw Error(tag_with_file("Cannot add the train supplementary data: Form 9 has no train_type and train_length",
                                  file_name));
    std::unordered_map<int64_t, double> out;
    for (size_t r = 0; r < f9->rows(); ++r) {
        const double t = type->number(r);
        if (std::isnan(t)) continue;
        // The first row holds its type even when its length is missing: with type 2 listed as NaN
        // and then as 120, trains of type 2 get NaN.
        out.try_emplace(int64_t(std::llround(t)), length->number(r));
    }
    return out;
}

}  // namespace

bool read_train_sup(std::string_view line, double time, Records& out) {
    rx::Match m;
    if (!pat::train_sup_patterns().train_sup.match(line, m)) return false;
    out.new_row();
    // Field k comes from group k + 1, so Train_Number is group 1 and Aux_Latent, the 14th name, is
    // group 14. Reordering kFields without the pattern would store values under the wrong names.
    for (size_t k = 0; k < kFieldCount; ++k) out.set_text(kFields[k], m[int(k) + 1]);
    out.set("Time", time);
    return true;
}

// The early return comes before the Form 9 lookup, so a report without supplementary records needs
// no Form 9 table.
Table add_train_sup(const Table& df_train, const Records& data_train_sup, const Metadata& output_meta_data,
                    std::string_view file_name) {
    // Nothing to join, or no train lines to join to (TRA is then left out).
    if (data_train_sup.empty() || df_train.index.empty()) return df_train;
    Table sup =
        to_dataframe2(data_train_sup, {"Train_Number", "Route_Number", "Train_Type_Number"}, {"Time", "Train_Number"});
    // With these gone from `sup`, the Train_Type_Number looked up after the join can only be the
    // one from `df_train`.
    std::erase_if(sup.columns,
                  [](const Column& c) { return c.name == "Route_Number" || c.name == "Train_Type_Number"; });
    // Reports in IP units print the powers in watts per train: kilowatts here.
    if (output_meta_data.text(meta_key::UNITS) == "IP")
        for (const char* name : {"Auxilaries", "Propulsion_3rd_Rail", "Regenerated_3rd_Rail", "From_Flywheel_TRA"})
            if (Column* c = sup.col(name); c && c->kind == Kind::Double)
                for (double& d : c->dbls) d /= 1000.0;

    const auto lengths = train_lengths(output_meta_data, file_name);
    Table tra = join(df_train, sup, JoinHow::Outer);
    tra.name = df_train.name;

    // Taken after the outer join, which also keeps rows found on one side only, so it can exceed
    // the row count of `df_train`.
    const size_t n = tra.rows();
    std::vector<double> length(n, NaN);
    if (const Column* type = tra.col("Train_Type_Number"))
        for (size_t r = 0; r < n; ++r) {
            const double t = type->number(r);
            if (std::isnan(t)) continue;
            // A type that Form 9 does not list is no error: its length stays NaN, and so do the
            // values derived from it.
            if (auto it = lengths.find(int64_t(std::llround(t))); it != lengths.end()) length[r] = it->second;
        }
    const auto propul = numbers(tra, "Propul_Sens"), aux = numbers(tra, "Aux_Sens"),
               latent = numbers(tra, "Aux_Latent");
    const auto accel = numbers(tra, "Accel_Grid"), mech = numbers(tra, "Mech");
    std::vector<double> propul_train(n), aux_train(n), latent_train(n), energy(n);
    for (size_t r = 0; r < n; ++r) {
        propul_train[r] = propul[r] * length[r];
        aux_train[r] = aux[r] * length[r];
        latent_train[r] = latent[r] * length[r];
        // With Propul_Sens 50, length 100, Accel_Grid 300 and Mech 200 this gives 5000 - 300 - 200
        // = 4500; one NaN among the four makes the result NaN.
        energy[r] = propul_train[r] - accel[r] - mech[r];
    }
    // The vectors are moved into the table, so this has to follow the loop that reads `length`.
    add_doubles(tra, "Train_Length_QV", std::move(length));
    add_doubles(tra, "Propul_Sens_per_Train_QV", std::move(propul_train));
    add_doubles(tra, "Aux_Sens_per_Train_QV", std::move(aux_train));
    add_doubles(tra, "Aux_Latent_per_Train_QV", std::move(latent_train));
    add_doubles(tra, "Calculated_Energy_QV", std::move(energy));
    return tra;
}

}  // namespace qv::reader
