// Train supplementary lines of IP reports and their join into TRA.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "reader/train_supplementary.hpp"

using namespace qv;
using namespace qv::reader;

namespace {

// Real lines these fixtures are modelled on:
//   5   1 1   2      349000.       1435220.            0.              0.   238.895     0.000    13.747     0.980     0.434   0.0502
//  23   1 1   0      339000.             0.           -0.              0.     0.000    -0.000     0.000     0.514     0.408   0.0391
//   1   1 1   0      190800.             0.            0.              0.     0.000     0.000     0.000    -0.001     0.298   0.0000
std::string sup_line(int train, const char* route_type, const char* rest) {
    std::string s = train < 10 ? "  " : " ";
    return s + std::to_string(train) + "   " + route_type + "   " + rest + "\n";
}

const char* const kPlain = "2      349000.       1435220.            0.              0.   238.895     0.000    13.747     0.980     0.434   0.0502";

// TRA as the train lines give it: index Time, Train_Number; route, type, location.
Table make_tra(const std::vector<std::tuple<double, int64_t, int64_t>>& rows) {
    Table t;
    t.name = "TRA";
    Column time("Time", Kind::Double), train("Train_Number", Kind::Int);
    Column route("Route_Number", Kind::Int), type("Train_Type_Number", Kind::Int), loc("Location", Kind::Double);
    for (const auto& [tm, tr, ty] : rows) {
        time.push_double(tm);
        train.push_int(tr);
        route.push_int(1);
        type.push_int(ty);
        loc.push_double(100.0 * double(tr));
    }
    t.index = {std::move(time), std::move(train)};
    t.columns = {std::move(route), std::move(type), std::move(loc)};
    return t;
}

// Run metadata with the units label and Form 9 lengths (type -> length); `as_column`
// gives form9_df with train_type as a column instead of its index.
Metadata make_meta(const char* version, const std::vector<std::pair<int64_t, double>>& lengths, bool as_column = false) {
    Metadata m;
    m.set("ses_version", MetaValue{std::string(version)});
    Table f9;
    Column type("train_type", Kind::Int), length("train_length", Kind::Double);
    for (const auto& [t, l] : lengths) {
        type.push_int(t);
        length.push_double(l);
    }
    if (as_column) {
        Column row("row", Kind::Int);
        for (size_t i = 0; i < lengths.size(); ++i) row.push_int(int64_t(i));
        f9.index.push_back(std::move(row));
        f9.columns = {std::move(type), std::move(length)};
    } else {
        f9.index.push_back(std::move(type));
        f9.columns.push_back(std::move(length));
    }
    m.set("form9_df", MetaValue{std::move(f9)});
    return m;
}

double num(const Table& t, const char* column, size_t row) {
    const Column* c = t.col(column);
    if (!c) {
        ADD_FAILURE() << "no column " << column;
        return NAN;
    }
    return c->number(row);
}

}  // namespace

TEST(ReaderTrainSup, LinesThatMatch) {
    struct Case {
        std::string line;
        double train, route, type, mode, regenerated, decel, propul_sens;
    } cases[] = {
        {sup_line(5, "1 1", kPlain), 5, 1, 1, 2, 0, 0, 0.980},
        // negative zeros
        {sup_line(23, "1 1", "0      339000.             0.           -0.              0.     0.000    -0.000     0.000     0.514     0.408   0.0391"),
         23, 1, 1, 0, 0, 0, 0.514},
        // a small negative heat
        {sup_line(1, "1 1", "0      190800.             0.            0.              0.     0.000     0.000     0.000    -0.001     0.298   0.0000"),
         1, 1, 1, 0, 0, 0, -0.001},
        // train type written against the route number: the type is its last digit
        {sup_line(105, "12", kPlain), 105, 1, 2, 2, 0, 0, 0.980},
        // the last line of a report, without its line feed
        {"  5   1 1   " + std::string(kPlain), 5, 1, 1, 2, 0, 0, 0.980},
    };
    for (const auto& c : cases) {
        Records r;
        ASSERT_TRUE(read_train_sup(c.line, 42.0, r)) << c.line;
        ASSERT_EQ(r.rows, 1u);
        EXPECT_EQ((*r.column("Time"))[0], 42.0);
        EXPECT_EQ((*r.column("Train_Number"))[0], c.train) << c.line;
        EXPECT_EQ((*r.column("Route_Number"))[0], c.route) << c.line;
        EXPECT_EQ((*r.column("Train_Type_Number"))[0], c.type) << c.line;
        EXPECT_EQ((*r.column("Mode"))[0], c.mode) << c.line;
        EXPECT_EQ((*r.column("Regenerated_3rd_Rail"))[0], c.regenerated) << c.line;
        EXPECT_FALSE(std::signbit((*r.column("Regenerated_3rd_Rail"))[0])) << c.line;
        EXPECT_EQ((*r.column("Decel_Grid"))[0], c.decel) << c.line;
        EXPECT_EQ((*r.column("Propul_Sens"))[0], c.propul_sens) << c.line;
    }
}

TEST(ReaderTrainSup, LinesThatDoNotMatch) {
    const std::string lines[] = {
        // a train line
        "  5   1 1   2787.13   5.40      3.00      110.   15.79        5166.      791.     299.        0.     90.0    611.9   0.885   1.413\n",
        // a minus sign on the train number or the mode
        " -5   1 1   " + std::string(kPlain) + "\n",
        "  5   1 1  -2      349000.       1435220.            0.              0.   238.895     0.000    13.747     0.980     0.434   0.0502\n",
        // a power printed without its point
        "  5   1 1   2      349000        1435220.            0.              0.   238.895     0.000    13.747     0.980     0.434   0.0502\n",
        // a heat value without decimals, a missing last value, text after the last value
        "  5   1 1   2      349000.       1435220.            0.              0.   238.895     0.000    13.747     0.980     0.434   0.\n",
        "  5   1 1   2      349000.       1435220.            0.              0.   238.895     0.000    13.747     0.980     0.434\n",
        "  5   1 1   2      349000.       1435220.            0.              0.   238.895     0.000    13.747     0.980     0.434   0.0502  X\n",
        "\n",
    };
    for (const auto& line : lines) {
        Records r;
        EXPECT_FALSE(read_train_sup(line, 0.0, r)) << line;
        EXPECT_TRUE(r.empty());
    }
}

// Powers in kilowatts, the train length of the type, per-train heats and the energy
// balance; columns appended after TRA's own in a fixed order.
TEST(ReaderTrainSup, JoinAddsPerTrainColumns) {
    Records sup;
    ASSERT_TRUE(read_train_sup(sup_line(5, "1 1", "2        2500.       1435220.            0.              0.    50.000     0.000    30.000     0.500     0.250   0.0100"), 60.0, sup));
    const Table tra = make_tra({{60.0, 5, 1}});
    const Table out = add_train_sup(tra, sup, make_meta("IP", {{1, 400.0}}));
    EXPECT_EQ(out.level_names(), (std::vector<std::string>{"Time", "Train_Number"}));
    EXPECT_EQ(out.column_names(),
              (std::vector<std::string>{"Route_Number", "Train_Type_Number", "Location", "Mode", "Auxilaries",
                                        "Propulsion_3rd_Rail", "Regenerated_3rd_Rail", "From_Flywheel_TRA",
                                        "Accel_Grid", "Decel_Grid", "Mech", "Propul_Sens", "Aux_Sens", "Aux_Latent",
                                        "Train_Length_QV", "Propul_Sens_per_Train_QV", "Aux_Sens_per_Train_QV",
                                        "Aux_Latent_per_Train_QV", "Calculated_Energy_QV"}));
    ASSERT_EQ(out.rows(), 1u);
    EXPECT_DOUBLE_EQ(num(out, "Auxilaries", 0), 2.5);
    EXPECT_DOUBLE_EQ(num(out, "Propulsion_3rd_Rail", 0), 1435.22);
    EXPECT_DOUBLE_EQ(num(out, "Accel_Grid", 0), 50.0);  // not a power: unchanged
    EXPECT_DOUBLE_EQ(num(out, "Train_Length_QV", 0), 400.0);
    EXPECT_DOUBLE_EQ(num(out, "Propul_Sens_per_Train_QV", 0), 200.0);
    EXPECT_DOUBLE_EQ(num(out, "Aux_Sens_per_Train_QV", 0), 100.0);
    EXPECT_DOUBLE_EQ(num(out, "Aux_Latent_per_Train_QV", 0), 4.0);
    EXPECT_DOUBLE_EQ(num(out, "Calculated_Energy_QV", 0), 120.0);
    EXPECT_DOUBLE_EQ(num(out, "Location", 0), 500.0);
    // Powers stay in watts when the report is not in IP units.
    const Table si = add_train_sup(tra, sup, make_meta("SI", {{1, 400.0}}));
    EXPECT_DOUBLE_EQ(num(si, "Auxilaries", 0), 2500.0);
}

// Outer join: a train on one side only keeps its row with the other side missing; a
// type absent from Form 9 gives missing lengths and per-train values.
TEST(ReaderTrainSup, JoinKeepsRowsOfBothSides) {
    Records sup;
    ASSERT_TRUE(read_train_sup(sup_line(1, "1 1", kPlain), 60.0, sup));
    ASSERT_TRUE(read_train_sup(sup_line(3, "1 7", kPlain), 60.0, sup));
    ASSERT_TRUE(read_train_sup(sup_line(4, "1 1", kPlain), 30.0, sup));
    const Table tra = make_tra({{30.0, 4, 1}, {60.0, 1, 1}, {60.0, 2, 2}});
    for (bool as_column : {false, true}) {
        const Table out = add_train_sup(tra, sup, make_meta("IP", {{1, 400.0}, {2, 250.0}}, as_column));
        ASSERT_EQ(out.rows(), 4u);
        const double trains[] = {4, 1, 2, 3}, times[] = {30, 60, 60, 60};
        for (size_t r = 0; r < 4; ++r) {
            EXPECT_EQ(out.index[0].number(r), times[r]);
            EXPECT_EQ(out.index[1].number(r), trains[r]);
        }
        EXPECT_DOUBLE_EQ(num(out, "Propul_Sens_per_Train_QV", 1), 0.98 * 400.0);
        // train 2: no supplementary line
        EXPECT_DOUBLE_EQ(num(out, "Train_Length_QV", 2), 250.0);
        EXPECT_TRUE(std::isnan(num(out, "Mode", 2)));
        EXPECT_TRUE(std::isnan(num(out, "Calculated_Energy_QV", 2)));
        // train 3: no train line, so no type and no length
        EXPECT_TRUE(out.col("Route_Number")->missing(3));
        EXPECT_TRUE(std::isnan(num(out, "Train_Length_QV", 3)));
        EXPECT_TRUE(std::isnan(num(out, "Aux_Sens_per_Train_QV", 3)));
        EXPECT_DOUBLE_EQ(num(out, "Mode", 3), 2.0);
    }
}

TEST(ReaderTrainSup, TypeMissingFromForm9) {
    Records sup;
    ASSERT_TRUE(read_train_sup(sup_line(1, "1 3", kPlain), 60.0, sup));
    const Table out = add_train_sup(make_tra({{60.0, 1, 3}}), sup, make_meta("IP", {{1, 400.0}}));
    EXPECT_TRUE(std::isnan(num(out, "Train_Length_QV", 0)));
    EXPECT_TRUE(std::isnan(num(out, "Propul_Sens_per_Train_QV", 0)));
    EXPECT_TRUE(std::isnan(num(out, "Calculated_Energy_QV", 0)));
    EXPECT_DOUBLE_EQ(num(out, "Propul_Sens", 0), 0.98);
}

TEST(ReaderTrainSup, NoForm9Fails) {
    Records sup;
    ASSERT_TRUE(read_train_sup(sup_line(1, "1 1", kPlain), 60.0, sup));
    Metadata meta;
    meta.set("ses_version", MetaValue{std::string("IP")});
    for (bool empty_value : {false, true}) {
        if (empty_value) meta.set("form9_df", MetaValue{});
        try {
            add_train_sup(make_tra({{60.0, 1, 1}}), sup, meta, "tunnel.OUT");
            ADD_FAILURE() << "no failure without Form 9";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot add the train supplementary data: the report holds no Form 9 train types [tunnel.OUT]");
        }
    }
    // Without supplementary records TRA is returned as it is.
    EXPECT_EQ(add_train_sup(make_tra({{60.0, 1, 1}}), Records{}, meta).column_names().size(), 3u);
}
