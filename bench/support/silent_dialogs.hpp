// Dialogs that never show anything, for the window benchmarks: they have no
// settings file to choose and no questions to answer.
#pragma once

#include "gui/dialogs.hpp"

namespace qv::bench {

struct SilentDialogs : qv::gui::Dialogs {
    QStringList open_files(QWidget*, const QString&, const QString&, const qv::gui::FileFilter&) override { return {}; }
    QString open_file(QWidget*, const QString&, const QString&, const qv::gui::FileFilter&) override { return {}; }
    QString existing_folder(QWidget*, const QString&, const QString&) override { return {}; }
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    Answer yes_no(QWidget*, const QString&, const QString&) override { return Answer::No; }
    Answer yes_no_cancel(QWidget*, const QString&, const QString&) override { return Answer::No; }
};

}  // namespace qv::bench
