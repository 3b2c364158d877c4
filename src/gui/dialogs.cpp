#include "gui/dialogs.hpp"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace qv::gui {

namespace {

// Runs a file dialog set up as below; the chosen files, or none.
QStringList run_file_dialog(QWidget* parent, const QString& title, const QString& folder, const FileFilter& filter,
                            QFileDialog::FileMode mode) {
    QFileDialog dialog(parent, title, folder);
    dialog.setFileMode(mode);
    configure_file_dialog(dialog, filter);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

}  // namespace

void configure_file_dialog(QFileDialog& dialog, const FileFilter& filter) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
#ifndef _WIN32
    // Qt's own dialog honours the case rule below; a desktop's native one may not.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
#endif
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    const QString name_filter = name_filter_text(filter);
    if (!name_filter.isEmpty()) dialog.setNameFilter(name_filter);
}

QString name_filter_text(const FileFilter& filter) {
    if (filter.name.isEmpty() || filter.patterns.isEmpty()) return {};
    return filter.name + " (" + filter.patterns.join(' ') + ")";
}

QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QString& folder,
                                  const FileFilter& filter) {
    return run_file_dialog(parent, title, folder, filter, QFileDialog::ExistingFiles);
}

QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& folder, const FileFilter& filter) {
    const QStringList files = run_file_dialog(parent, title, folder, filter, QFileDialog::ExistingFile);
    return files.isEmpty() ? QString() : files.front();
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& folder, const FileFilter& filter) {
    return QFileDialog::getSaveFileName(parent, title, folder, name_filter_text(filter));
}

QString QtDialogs::existing_folder(QWidget* parent, const QString& title, const QString& folder) {
    return QFileDialog::getExistingDirectory(parent, title, folder, QFileDialog::ShowDirsOnly);
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

Dialogs::Answer QtDialogs::yes_no(QWidget* parent, const QString& title, const QString& text) {
    const auto button = QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return button == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

Dialogs::Answer QtDialogs::yes_no_cancel(QWidget* parent, const QString& title, const QString& text) {
    const auto button = QMessageBox::question(parent, title, text,
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                              QMessageBox::Cancel);
    if (button == QMessageBox::Yes) return Answer::Yes;
    if (button == QMessageBox::No) return Answer::No;
    return Answer::Cancel;
}

}  // namespace qv::gui
