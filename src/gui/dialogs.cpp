/*
 * Puts up Qt's modal file dialogs and message boxes and turns what the user did into plain
 * strings, lists or an Answer. Both open calls share one helper that applies the filter, centres
 * the dialog and runs it; every message box goes through another that also fixes the default and
 * escape buttons. The folder chooser builds its own dialog, and saving uses Qt's static function.
 * Each call blocks until its dialog closes, and a cancelled file dialog comes back as an empty
 * result.
 */
#include "gui/dialogs.hpp"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include "gui/placement.hpp"

namespace qv::gui {

namespace {

// Centres a dialog over its window (or the screen) just before it opens.
void centre(QDialog& dialog, QWidget* parent) {
    // The dialog has not been shown yet, so its size is settled first; centring depends on it.
    dialog.adjustSize();
    place_centred(&dialog, parent);
}

// Runs a file dialog set up as below; the chosen files, or none.
QStringList run_file_dialog(QWidget* parent, const QString& title, const QString& folder, const FileFilter& filter,
                            QFileDialog::FileMode mode) {
    QFileDialog dialog(parent, title, folder);
    dialog.setFileMode(mode);
    configure_file_dialog(dialog, filter);
    centre(dialog, parent);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

// Shows a message box centred over its window; the button that closed it.
QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escape) {
    QMessageBox box(icon, title, text, buttons, parent);
    // The escape button is also the default, so for a yes/no question Enter, Escape and closing
    // the box all give No. Boxes that pass NoButton have just Ok to press.
    box.setDefaultButton(escape == QMessageBox::NoButton ? QMessageBox::Ok : escape);
    if (escape != QMessageBox::NoButton) box.setEscapeButton(escape);
    centre(box, parent);
    const int answer = box.exec();
    // With standard buttons, exec() returns the value of the pressed one, so the cast is exact.
    return static_cast<QMessageBox::StandardButton>(answer);
}

}  // namespace

void configure_file_dialog(QFileDialog& dialog, const FileFilter& filter) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
#ifndef _WIN32
    // Qt's own dialog honours the case rule below; a desktop's native one may not.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
#endif
    // Clears just the case flag and keeps the dialog's other filter bits.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    const QString name_filter = name_filter_text(filter);
    if (!name_filter.isEmpty()) dialog.setNameFilter(name_filter);
}

QString name_filter_text(const FileFilter& filter) {
    // A name without patterns, or patterns without a name, counts as no filter, and the caller
    // then leaves the dialog's name filter unset.
    if (filter.name.isEmpty() || filter.patterns.isEmpty()) return {};
    // Qt reads the patterns from the parentheses, separated by spaces: "SES Input" with "*.INP"
    // and "*.SES" gives "SES Input (*.INP *.SES)".
    return filter.name + " (" + filter.patterns.join(' ') + ")";
}

QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QString& folder,
                                  const FileFilter& filter) {
    return run_file_dialog(parent, title, folder, filter, QFileDialog::ExistingFiles);
}

QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& folder, const FileFilter& filter) {
    const QStringList files = run_file_dialog(parent, title, folder, filter, QFileDialog::ExistingFile);
    // Cancelling leaves the list empty, where front() would be invalid.
    return files.isEmpty() ? QString() : files.front();
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& folder, const FileFilter& filter) {
    return QFileDialog::getSaveFileName(parent, title, folder, name_filter_text(filter));
}

QString QtDialogs::existing_folder(QWidget* parent, const QString& title, const QString& folder) {
    QFileDialog dialog(parent, title, folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
#ifndef _WIN32
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
#endif
    centre(dialog, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

Dialogs::Answer QtDialogs::yes_no(QWidget* parent, const QString& title, const QString& text) {
    const auto button =
        run_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Any result other than Yes counts as No, so an action needs an explicit Yes.
    return button == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

Dialogs::Answer QtDialogs::yes_no_cancel(QWidget* parent, const QString& title, const QString& text) {
    const auto button = run_box(parent, QMessageBox::Question, title, text,
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
    if (button == QMessageBox::Yes) return Answer::Yes;
    if (button == QMessageBox::No) return Answer::No;
    return Answer::Cancel;
}

}  // namespace qv::gui
