// Dialogs for the window tests: scripted answers, every box recorded, nothing shown.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/dialogs.hpp"

namespace qv::test {

// Stands in for the real dialogs so that window code runs without a user. A test sets the files,
// folder or answer beforehand, and each call returns them at once. Message boxes and questions are
// appended to boxes in the order shown, while file and folder dialogs only leave their last title,
// folder and filter behind.
struct FakeDialogs : gui::Dialogs {
    struct Box {
        std::string kind, title, text;
    };
    // Grows until the test clears it, so counts cover everything since the start or the last
    // clear.
    std::vector<Box> boxes;
    // What the next file dialogs return, and what they were asked.
    QStringList files_to_choose;
    QString folder_to_choose;
    QString last_title, last_folder;
    gui::FileFilter last_filter;
    // No by default, so a test must choose Yes explicitly before anything is stopped.
    Answer answer = Answer::No;
    // Called when a question is asked, before it is answered.
    std::function<void()> on_question;
    // Called with every information, warning or error box as it is shown.
    std::function<void(const Box&)> on_box;

    QStringList open_files(QWidget*, const QString& title, const QString& folder,
                           const gui::FileFilter& filter) override {
        remember(title, folder, filter);
        return files_to_choose;
    }
    QString open_file(QWidget*, const QString& title, const QString& folder, const gui::FileFilter& filter) override {
        remember(title, folder, filter);
        // An empty list plays a cancelled dialog: the result is a null string, and front() is not
        // called on an empty list.
        return files_to_choose.isEmpty() ? QString() : files_to_choose.front();
    }
    QString existing_folder(QWidget*, const QString& title, const QString& folder) override {
        // The empty filter overwrites the one left by an earlier file dialog.
        remember(title, folder, {});
        return folder_to_choose;
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({"information", title.toStdString(), text.toStdString()});
        // The box is stored first, so the hook already finds it in boxes.
        if (on_box) on_box(boxes.back());
    }
    void warning(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({"warning", title.toStdString(), text.toStdString()});
        if (on_box) on_box(boxes.back());
    }
    void error(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({"error", title.toStdString(), text.toStdString()});
        if (on_box) on_box(boxes.back());
    }
    Answer yes_no(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({"question", title.toStdString(), text.toStdString()});
        // Runs before answer is read, so the hook can still change the reply.
        if (on_question) on_question();
        // Reduces the scripted answer to two values: whatever is not Yes counts as No.
        return answer == Answer::Yes ? Answer::Yes : Answer::No;
    }
    Answer yes_no_cancel(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({"question", title.toStdString(), text.toStdString()});
        return answer;
    }

private:
    void remember(const QString& title, const QString& folder, const gui::FileFilter& filter) {
        last_title = title;
        last_folder = folder;
        last_filter = filter;
    }
};

}  // namespace qv::test
