#pragma once

#include <QWidget>

class QIcon;
class QPushButton;

namespace veldran {

// The modeless About window. It is a top-level window with no parent widget,
// so that it can outlive the main window, and it destroys itself when closed.
class AboutForm : public QWidget {
    Q_OBJECT

  public:
    explicit AboutForm(const QIcon& icon);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QPushButton* m_okButton = nullptr;
};

} // namespace veldran
