// A label for file names: the whole text when there is room, elided in the
// middle when there is not (names of runs often share a long start and differ
// at the end).
#pragma once

#include <QLabel>
#include <QString>

namespace qv::gui {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    // `minimum_characters`: how narrow the label may be made, in average characters.
    explicit ElidedLabel(int minimum_characters, QWidget* parent = nullptr);

    void set_full_text(const QString& text);
    const QString& full_text() const { return full_; }

    // The whole text's width; the minimum is a few characters.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString full_;
    int minimum_characters_;

    void show_elided();
};

}  // namespace qv::gui
