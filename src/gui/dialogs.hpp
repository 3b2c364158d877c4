// File dialogs and message boxes of the windows, behind one interface so that
// tests replace them and never wait on a real dialog.
#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace qv::gui {

// One kind of file that a dialog offers: its filter and title.
struct FileFilter {
    QString name;          // "SES Input"; empty: no filter
    QStringList patterns;  // "*.INP", "*.SES"
};

class Dialogs {
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~Dialogs() = default;
    // Several existing files; empty when cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& folder,
                                   const FileFilter& filter) = 0;
    // One existing file; empty when cancelled.
    virtual QString open_file(QWidget* parent, const QString& title, const QString& folder,
                              const FileFilter& filter) = 0;
    // A file to write (its folder existing); empty when cancelled. Windows
    // that never write files need not offer it.
    virtual QString save_file(QWidget* parent, const QString& title, const QString& folder, const FileFilter& filter) {
        (void)parent, (void)title, (void)folder, (void)filter;
        return {};
    }
    // An existing folder; empty when cancelled.
    virtual QString existing_folder(QWidget* parent, const QString& title, const QString& folder) = 0;
    // An information box.
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    // A warning box.
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    // An error box.
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question with Yes and No; closing the box counts as No.
    virtual Answer yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question with Yes, No and Cancel; closing the box counts as Cancel.
    virtual Answer yes_no_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The desktop's dialogs. File patterns match regardless of case on every platform.
class QtDialogs : public Dialogs {
public:
    QStringList open_files(QWidget* parent, const QString& title, const QString& folder,
                           const FileFilter& filter) override;
    QString open_file(QWidget* parent, const QString& title, const QString& folder, const FileFilter& filter) override;
    QString save_file(QWidget* parent, const QString& title, const QString& folder, const FileFilter& filter) override;
    QString existing_folder(QWidget* parent, const QString& title, const QString& folder) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    Answer yes_no(QWidget* parent, const QString& title, const QString& text) override;
    Answer yes_no_cancel(QWidget* parent, const QString& title, const QString& text) override;
};

// Sets up an open dialog with the filter; its patterns match regardless of case
// (SES files come as tunnel.INP and tunnel.inp).
void configure_file_dialog(QFileDialog& dialog, const FileFilter& filter);

// The name filter text of a dialog ("SES Input (*.INP *.SES)"), empty for no filter.
QString name_filter_text(const FileFilter& filter);

}  // namespace qv::gui
